#include "tui/buffer.hpp"

#include <algorithm>

#include "tui/text_width.hpp"

namespace halvorn::tui {

Buffer::Buffer(Rect area) { resize(area); }

void Buffer::resize(Rect area) {
    area_ = area;
    cells_.assign(area.area(), Cell{});
}

void Buffer::reset() {
    // A plain loop of whole-cell stores: std::fill does the same, but this
    // keeps it free of library calls that may copy byte by byte.
    const Cell blank{};
    for (Cell& cell : cells_) cell = blank;
}

namespace {
bool plain_ascii_byte(char c) { return c >= 0x20 && c < 0x7F; }
}  // namespace

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint16_t max_width,
                                 const Style& style) {
    if (y < area_.y || y >= area_.bottom() || x < area_.x || x >= area_.right()) return 0;
    const std::uint32_t limit = std::min<std::uint32_t>(std::uint32_t{x} + max_width, area_.right());
    Cell* const row = &at(area_.x, y);
    const auto cell_at = [&](std::uint32_t col) -> Cell& { return row[col - area_.x]; };
    const bool styled = !style.empty();
    std::uint32_t col = x;
    std::size_t pos = 0;
    Cell* base = nullptr;  // the cell of the last character written, which marks join
    bool cut = false;      // a character did not fit: nothing after it is shown
    while (pos < text.size() && col < limit) {
        if (plain_ascii_byte(text[pos])) {
            // A run of printable ASCII: one column each, no marks, no
            // substitutes; only the run's two ends can cut a wide character.
            std::size_t end = pos + 1;
            while (end < text.size() && plain_ascii_byte(text[end])) ++end;
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(end - pos, limit - col));
            if (cell_at(col).ch == Cell::continuation && col > area_.x) cell_at(col - 1).set_char(U' ');
            if (col + n < area_.right() && cell_at(col + n).ch == Cell::continuation) cell_at(col + n).set_char(U' ');
            Cell* cell = &cell_at(col);
            for (std::uint32_t i = 0; i < n; ++i, ++cell) {
                cell->set_char(static_cast<unsigned char>(text[pos + i]));
                if (styled) cell->style = style.apply_to(cell->style);
            }
            base = cell - 1;
            col += n;
            pos += n;
            continue;
        }
        char32_t ch = next_scalar(text, pos);
        if (is_control(ch)) ch = visible_substitute(ch);
        const int width = char_width(ch);
        if (width == 0) {
            if (base == nullptr || !is_mark(ch)) continue;
            for (char32_t& slot : base->marks) {
                if (slot != 0) continue;
                slot = ch;
                break;
            }
            continue;
        }
        if (col + static_cast<std::uint32_t>(width) > limit) {
            cut = true;
            break;
        }
        // Never leave half of a wide character behind.
        if (cell_at(col).ch == Cell::continuation && col > area_.x) cell_at(col - 1).set_char(U' ');
        const std::uint32_t after = col + static_cast<std::uint32_t>(width);
        if (after < area_.right() && cell_at(after).ch == Cell::continuation) cell_at(after).set_char(U' ');
        Cell& cell = cell_at(col);
        cell.set_char(ch);
        cell.style = style.apply_to(cell.style);
        base = &cell;
        if (width == 2) {
            Cell& rest = cell_at(col + 1);
            rest.set_char(Cell::continuation);
            rest.style = style.apply_to(rest.style);
        }
        col = after;
    }
    // Zero-width characters right after the last column still join its cell.
    while (!cut && pos < text.size() && base != nullptr && !plain_ascii_byte(text[pos])) {
        std::size_t next = pos;
        const char32_t ch = next_scalar(text, next);
        if (is_control(ch) || char_width(ch) != 0) break;
        pos = next;
        if (!is_mark(ch)) continue;
        for (char32_t& slot : base->marks) {
            if (slot != 0) continue;
            slot = ch;
            break;
        }
    }
    return static_cast<std::uint16_t>(col - x);
}

void Buffer::set_style(Rect area, const Style& style) {
    const std::uint16_t x0 = std::max(area.x, area_.x);
    const std::uint16_t y0 = std::max(area.y, area_.y);
    const std::uint16_t x1 = std::min(area.right(), area_.right());
    const std::uint16_t y1 = std::min(area.bottom(), area_.bottom());
    if (x0 >= x1 || style.empty()) return;
    for (std::uint16_t y = y0; y < y1; ++y) {
        Cell* cell = &at(x0, y);
        for (Cell* end = cell + (x1 - x0); cell != end; ++cell) cell->style = style.apply_to(cell->style);
    }
}

}  // namespace halvorn::tui
