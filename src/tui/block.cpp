/*
 * Draws a bordered box into a Buffer, clipped to its edges, with the title in the top border.
 */
#include "tui/block.hpp"

namespace halvorn::tui {

namespace {
constexpr char32_t top_left = U'┌', top_right = U'┐', bottom_left = U'└', bottom_right = U'┘';
constexpr char32_t horizontal = U'─', vertical = U'│';

void put(Buffer& buffer, std::uint16_t x, std::uint16_t y, char32_t ch) { buffer.at(x, y).set_char(ch); }
}  // namespace

Rect Block::render(Buffer& buffer, Rect area) const {
    // Clipping keeps every write inside the buffer: width 50 at x 40, in a buffer spanning columns
    // 0 to 80, becomes 40.
    area = Rect{area.x, area.y, static_cast<std::uint16_t>(std::min<int>(area.width, buffer.area().right() - area.x)),
                static_cast<std::uint16_t>(std::min<int>(area.height, buffer.area().bottom() - area.y))};
    if (area.empty()) return area.inner(1);
    const std::uint16_t last_x = static_cast<std::uint16_t>(area.right() - 1);
    const std::uint16_t last_y = static_cast<std::uint16_t>(area.bottom() - 1);
    // Rows lie contiguous in the buffer, so the top and bottom rows are indexed from their first
    // cells.
    Cell* top = &buffer.at(area.x, area.y);
    Cell* bottom = &buffer.at(area.x, last_y);
    for (std::uint16_t i = 0; i < area.width; ++i) {
        top[i].set_char(horizontal);
        bottom[i].set_char(horizontal);
    }
    for (std::uint16_t y = area.y; y <= last_y; ++y) {
        put(buffer, area.x, y, vertical);
        put(buffer, last_x, y, vertical);
    }
    // Corners go last, over the lines; in a one-row box the top corners, written after, win.
    put(buffer, area.x, last_y, bottom_left);
    put(buffer, last_x, last_y, bottom_right);
    put(buffer, area.x, area.y, top_left);
    put(buffer, last_x, area.y, top_right);

    // The title starts right after the corner and stops before the other one.
    if (area.width > 2 && !title.empty()) {
        // A limit of width - 2 keeps the title off the right corner.
        buffer.set_string(static_cast<std::uint16_t>(area.x + 1), area.y, title,
                          static_cast<std::uint16_t>(area.width - 2), Style{});
    }
    return area.inner(1);
}

}  // namespace halvorn::tui
