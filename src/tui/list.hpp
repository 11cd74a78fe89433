#pragma once
// A list of one-line styled items with a highlighted row and a scrolling window.
#include <span>
#include <string>
#include <string_view>

#include "tui/block.hpp"
#include "tui/buffer.hpp"
#include "tui/list_state.hpp"

namespace halvorn::tui {

struct ListItem {
    std::string text;
    Style style;
};

struct List {
    std::span<const ListItem> items;
    const Block* block = nullptr;
    Style highlight_style;
    std::string_view highlight_symbol;

    // Draws the block (if any), then the rows that fit, moving `state.offset`
    // just far enough that the highlighted row is shown.
    void render(Buffer& buffer, Rect area, ListState& state) const;
};

// The window rules on their own: the first row to show for `rows` lines.
// Also clamps `state.selected` to the last item.
void update_window(ListState& state, std::size_t item_count, std::size_t rows);

}  // namespace halvorn::tui
