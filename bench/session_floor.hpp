#pragma once
// How close a frame comes to the least it could write: the floor of a change
// between two screens, and a frame's bytes sorted by what they are.
#include <cstddef>
#include <string_view>

#include "session_script.hpp"

namespace halvorn::bench {

// The least a frame can write to turn `before` into `after` when each changed
// row is rewritten as one run: per row one cursor move to its first changed
// cell, one style change (the style of that cell) and the text of the cells
// from the first to the last changed one.
struct Floor {
    std::size_t text = 0, cursor = 0, sgr = 0;
    int rows_changed = 0;
    int style_runs = 0;  // style runs inside the changed spans (the floor counts one per row)
    std::size_t total() const { return text + cursor + sgr; }
};

Floor floor_of(const Snapshot& before, const Snapshot& after);

// Bytes of a frame sorted by what they are.
struct Breakdown {
    std::size_t text = 0, cursor = 0, sgr = 0, other = 0;
    int cursor_count = 0, sgr_count = 0;
};

Breakdown break_down(std::string_view bytes);

}  // namespace halvorn::bench
