#pragma once
// A grid of cells covering an area.
#include <cstdint>
#include <string_view>
#include <vector>

#include "tui/cell.hpp"
#include "tui/rect.hpp"

namespace halvorn::tui {

class Buffer {
public:
    Buffer() = default;
    explicit Buffer(Rect area);

    const Rect& area() const { return area_; }
    // Resizes to `area` and blanks every cell.
    void resize(Rect area);
    // Every cell back to a blank in the default style.
    void reset();

    Cell& at(std::uint16_t x, std::uint16_t y) { return cells_[index(x, y)]; }
    const Cell& at(std::uint16_t x, std::uint16_t y) const { return cells_[index(x, y)]; }
    const std::vector<Cell>& cells() const { return cells_; }

    // Writes `text` from (x, y) to the right, at most up to column `x + max_width`
    // and never past the buffer's right edge. Wide characters take two cells and
    // are left out when only one is left; zero-width characters take none: a
    // mark (text::is_mark) joins the cell of the character before it, up to
    // Cell::max_marks, and is dropped when this call wrote no character before
    // it; other zero-width characters are dropped. Control characters are shown
    // through a visible substitute. Cells keep their style, with `style` laid
    // over those written. Returns the columns used.
    std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint16_t max_width,
                             const Style& style);

    // Lays `style` over every cell of `area` (clipped to the buffer).
    void set_style(Rect area, const Style& style);

private:
    std::size_t index(std::uint16_t x, std::uint16_t y) const {
        return std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width + static_cast<std::uint16_t>(x - area_.x);
    }
    Rect area_{};
    std::vector<Cell> cells_;
};

}  // namespace halvorn::tui
