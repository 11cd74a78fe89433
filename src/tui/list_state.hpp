#pragma once
#include <cstddef>
#include <optional>

namespace halvorn::tui {

// The list's highlighted row and the first row shown; the list moves `offset`
// while drawing so that the highlighted row stays in view.
struct ListState {
    std::optional<std::size_t> selected;
    std::size_t offset = 0;
    friend bool operator==(const ListState&, const ListState&) = default;
};

}  // namespace halvorn::tui
