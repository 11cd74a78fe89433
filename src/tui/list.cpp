/*
 * Draws a List into a Buffer. update_window first settles the highlighted item and the first row
 * shown. Each visible item is then written as a gutter (the highlight symbol, or as many blanks)
 * followed by its text, and the row's style is painted over the cells these leave. The window
 * lives in the caller's ListState.
 */
#include "tui/list.hpp"

#include <algorithm>

#include "text/width.hpp"

namespace halvorn::tui {

void update_window(ListState& state, std::size_t item_count, std::size_t rows) {
    if (item_count == 0) {
        state.selected.reset();
        state.offset = 0;
        return;
    }
    const std::size_t last = item_count - 1;
    if (state.selected && *state.selected > last) state.selected = last;
    std::size_t first = std::min(state.offset, last);
    // With no rows there is no window to fit, so the offset is only clamped.
    if (state.selected && rows > 0) {
        const std::size_t sel = *state.selected;
        if (sel >= first + rows) {
            // A selection below the window becomes its last row: with rows 5, selected 7 and
            // offset 0, first becomes 3, which shows items 3 to 7.
            first = sel + 1 - rows;
        } else if (sel < first) {
            first = sel;
        }
    }
    state.offset = first;
}

void List::render(Buffer& buffer, Rect area, ListState& state) const {
    const Rect inner = block ? block->render(buffer, area) : area;
    if (inner.empty()) return;

    update_window(state, items.size(), inner.height);
    if (items.empty()) return;

    // Rows get a gutter only while something is selected; rows without the highlight fill it with
    // spaces, so every text starts in the same column.
    const bool gutter = state.selected.has_value();
    const auto gutter_width = static_cast<std::uint16_t>(gutter ? text::text_width(highlight_symbol) : 0);
    const std::string blank_gutter(gutter_width, ' ');
    const std::size_t end = std::min(items.size(), state.offset + inner.height);

    for (std::size_t i = state.offset; i < end; ++i) {
        const ListItem& item = items[i];
        const auto y = static_cast<std::uint16_t>(inner.y + (i - state.offset));
        const bool highlighted = gutter && *state.selected == i;
        // The item's style and the highlight over it, laid on with the
        // characters, in the pass that writes them; only the cells they
        // leave are painted on their own.
        const Style style = highlighted ? item.style.then(highlight_style) : item.style;
        std::uint16_t text_used = 0;
        // A gutter as wide as the area leaves no room for text, and text_used stays 0.
        if (gutter_width < inner.width) {
            text_used = buffer.set_string(static_cast<std::uint16_t>(inner.x + gutter_width), y, item.text,
                                          static_cast<std::uint16_t>(inner.width - gutter_width), style);
        }
        const std::uint16_t gutter_shown = std::min(gutter_width, inner.width);
        std::uint16_t gutter_used = 0;
        if (gutter) {
            gutter_used = buffer.set_string(inner.x, y, highlighted ? highlight_symbol : std::string_view(blank_gutter),
                                            gutter_shown, style);
        }
        // Styles the gutter cells the symbol did not cover, then the cells from the text's end to
        // the right edge. With x 0, width 10, gutter 2 and text 3 cells wide, text_end is 5 and
        // cells 5 to 9 are styled.
        buffer.set_style(Rect{static_cast<std::uint16_t>(inner.x + gutter_used), y,
                              static_cast<std::uint16_t>(gutter_shown - gutter_used), 1},
                         style);
        const auto text_end = static_cast<std::uint16_t>(inner.x + gutter_shown + text_used);
        buffer.set_style(Rect{text_end, y, static_cast<std::uint16_t>(inner.right() - text_end), 1}, style);
    }
}

}  // namespace halvorn::tui
