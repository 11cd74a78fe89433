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

    // The zero-width characters joined to `cell`, one of this buffer's, in
    // order, the unused ones 0.
    const Cell::Marks& marks(const Cell& cell) const {
        static constexpr Cell::Marks none{};
        return cell.marks_entry_ == 0 ? none : marks_table_[cell.marks_entry_ - 1];
    }
    const Cell::Marks& marks(std::uint16_t x, std::uint16_t y) const { return marks(at(x, y)); }
    // Whether any cell holds marks.
    bool has_marks() const { return !marks_table_.empty(); }
    // Gives the cell at (x, y) exactly `marks` (all 0: none).
    void set_marks(std::uint16_t x, std::uint16_t y, const Cell::Marks& marks);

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
    // The same, character by character, without the run that writes
    // printable ASCII a word at a time: tests hold set_string to it.
    std::uint16_t set_string_by_character(std::uint16_t x, std::uint16_t y, std::string_view text,
                                          std::uint16_t max_width, const Style& style);

    // Lays `style` over every cell of `area` (clipped to the buffer).
    void set_style(Rect area, const Style& style);

private:
    std::size_t index(std::uint16_t x, std::uint16_t y) const {
        return std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width + static_cast<std::uint16_t>(x - area_.x);
    }
    template <bool AsciiRun>
    std::uint16_t write_string(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint16_t max_width,
                               const Style& style);
    // Joins `mark` to `cell`, one of this buffer's, after the marks it has.
    void add_mark(Cell& cell, char32_t mark);
    // A new entry of the marks table, or 0 when the table is full even with
    // the entries no cell holds any more left out.
    std::uint16_t new_marks_entry(const Cell::Marks& marks);

    Rect area_{};
    std::vector<Cell> cells_;
    // Entry n - 1 holds the marks of the cells whose marks entry is n. A cell
    // written over leaves its entry behind; reset() and resize() empty the
    // table, and blank every cell. While it is empty, no cell has marks.
    std::vector<Cell::Marks> marks_table_;
};

}  // namespace halvorn::tui
