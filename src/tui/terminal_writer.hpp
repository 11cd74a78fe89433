#pragma once
// The bytes the frame writer sends and what it knows of the terminal
// meanwhile: the pen (the style in effect) and the cursor. Internal to the
// frame writer (present.hpp is its interface): it decides nothing about how
// a cell shows or what changed, it only keeps pen and cursor true to the
// bytes it wrote.
#include <cstddef>
#include <optional>
#include <string>

#include "text/utf8.hpp"
#include "tui/cell.hpp"
#include "tui/rect.hpp"

namespace halvorn::tui {

// The SGR sequence that sets `style` from any state (starts with a reset).
void append_sgr(std::string& out, const CellStyle& style);

// The lengths of sequences the writer writes, for weighing one against
// another: a test holds each to what the writer's functions write.
constexpr unsigned decimal_digits(std::size_t n) {
    unsigned d = 1;
    for (; n >= 10; n /= 10) ++d;
    return d;
}
// The erase of n cells ("\033[nX").
constexpr std::size_t erase_bytes(std::size_t n) { return 3 + decimal_digits(n); }
// The move right by n cells ("\033[C", "\033[nC").
constexpr std::size_t forward_bytes(std::size_t n) { return n == 1 ? 3 : 3 + decimal_digits(n); }
// The shortest pen change, to the default style ("\033[0m"): every SGR of
// append_sgr() starts with that reset and adds to it.
constexpr std::size_t shortest_sgr_bytes = 4;

class TerminalWriter {
public:
    // A cell of the area, counted from its top left corner.
    struct Position {
        std::size_t x;
        std::size_t y;
    };

    // Appends to `out`, for a screen area of `area`; the terminal starts in
    // the default style with the cursor at an unknown place.
    TerminalWriter(std::string& out, Rect area) : out_(out), area_(area) {}

    const CellStyle& pen() const { return pen_; }
    // Makes `style` the pen; the SGR goes out only when it changes it.
    void set_pen(const CellStyle& style) {
        if (style != pen_) change_pen(style);
    }

    // Where the cursor is, while that is known.
    std::optional<Position> cursor() const {
        if (!cursor_known_) return std::nullopt;
        return Position{cursor_x_, cursor_y_};
    }
    // Whether the cursor is known to be at cell `x` of row `y`.
    bool cursor_at(std::size_t x, std::size_t y) const { return cursor_known_ && cursor_y_ == y && cursor_x_ == x; }

    // Brings the cursor to cell `x` of row `y`: nothing when it is there, a
    // move right when it is known to be left of it in that row, else a move
    // to the cell itself.
    void move(std::size_t x, std::size_t y) {
        if (!cursor_at(x, y)) travel(x, y);
    }

    // Erases `n` cells from the cursor (ECH) in the pen; the cursor stays.
    void erase(std::size_t n);

    // glyph() and bytes() are called for nearly every cell written: inlined
    // into the frame writer's loop, whatever the compiler weighs them at, as
    // a call would cost about as much as what they write.

    // Writes `ch`, `columns` cells wide, in `style` at the cursor, followed
    // by those of `marks` (none for nullptr) that are marks: the terminal
    // joins them to its cell. Anything else in a mark's place (a control, a
    // character with width) is left out, as it would go elsewhere or move
    // the cursor.
    [[gnu::always_inline]] void glyph(char32_t ch, std::size_t columns, const CellStyle& style,
                                      const Cell::Marks* marks) {
        set_pen(style);
        if (ch < 0x80)
            out_.push_back(static_cast<char>(ch));
        else
            text::append_utf8(out_, ch);
        if (marks != nullptr) append_marks(*marks);
        advance(columns);
    }

    // Writes the `n` cells from `cells`, each printable ASCII, as their bytes
    // alone in the pen.
    [[gnu::always_inline]] void bytes(const Cell* cells, std::size_t n) {
        if (n == 0) return;
        const std::size_t at = out_.size();
        out_.resize(at + n);
        char* const to = out_.data() + at;
        for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<char>(cells[i].ch);
        advance(n);
    }

private:
    void change_pen(const CellStyle& style);
    // The move itself, from anywhere else.
    void travel(std::size_t x, std::size_t y);
    void append_marks(const Cell::Marks& marks);

    // The cursor moves on by `columns` cells of its row. Past the last
    // column the terminal holds a pending wrap, whose handling varies from
    // one terminal to another: where the cursor is is no longer known.
    void advance(std::size_t columns) {
        cursor_x_ += columns;
        if (cursor_x_ >= area_.width) cursor_known_ = false;
    }

    std::string& out_;
    Rect area_;
    CellStyle pen_{};
    bool cursor_known_ = false;
    std::size_t cursor_x_ = 0;
    std::size_t cursor_y_ = 0;
};

}  // namespace halvorn::tui
