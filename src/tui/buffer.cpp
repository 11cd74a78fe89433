#include "tui/buffer.hpp"

#include <algorithm>

#include "text/utf8.hpp"
#include "text/width.hpp"

namespace halvorn::tui {

Buffer::Buffer(Rect area) { resize(area); }

void Buffer::resize(Rect area) {
    area_ = area;
    cells_.assign(area.area(), Cell{});
}

void Buffer::reset() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint16_t max_width,
                                 const Style& style) {
    if (y < area_.y || y >= area_.bottom() || x < area_.x || x >= area_.right()) return 0;
    const std::uint32_t limit = std::min<std::uint32_t>(std::uint32_t{x} + max_width, area_.right());
    std::uint32_t col = x;
    std::size_t pos = 0;
    Cell* base = nullptr;  // the cell of the last character written, which marks join
    while (pos < text.size()) {
        char32_t ch = text::next_scalar(text, pos);
        if (text::is_control(ch)) ch = text::visible_substitute(ch);
        const int width = text::char_width(ch);
        if (width == 0) {
            if (base == nullptr || !text::is_mark(ch)) continue;
            for (char32_t& slot : base->marks) {
                if (slot != 0) continue;
                slot = ch;
                break;
            }
            continue;
        }
        if (col + static_cast<std::uint32_t>(width) > limit) break;
        const auto cx = static_cast<std::uint16_t>(col);
        // Never leave half of a wide character behind.
        if (at(cx, y).ch == Cell::continuation && cx > area_.x) at(static_cast<std::uint16_t>(cx - 1), y).set_char(U' ');
        const auto after = static_cast<std::uint16_t>(cx + width);
        if (after < area_.right() && at(after, y).ch == Cell::continuation) at(after, y).set_char(U' ');
        Cell& cell = at(cx, y);
        cell.set_char(ch);
        cell.style = style.apply_to(cell.style);
        base = &cell;
        if (width == 2) {
            Cell& rest = at(static_cast<std::uint16_t>(col + 1), y);
            rest.set_char(Cell::continuation);
            rest.style = style.apply_to(rest.style);
        }
        col += static_cast<std::uint32_t>(width);
    }
    return static_cast<std::uint16_t>(col - x);
}

void Buffer::set_style(Rect area, const Style& style) {
    const std::uint16_t x0 = std::max(area.x, area_.x);
    const std::uint16_t y0 = std::max(area.y, area_.y);
    const std::uint16_t x1 = std::min(area.right(), area_.right());
    const std::uint16_t y1 = std::min(area.bottom(), area_.bottom());
    for (std::uint16_t y = y0; y < y1; ++y)
        for (std::uint16_t x = x0; x < x1; ++x) at(x, y).style = style.apply_to(at(x, y).style);
}

}  // namespace halvorn::tui
