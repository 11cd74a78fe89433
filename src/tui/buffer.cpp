#include "tui/buffer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "text/utf8.hpp"
#include "text/width.hpp"

namespace halvorn::tui {

Buffer::Buffer(Rect area) { resize(area); }

void Buffer::resize(Rect area) {
    area_ = area;
    cells_.assign(area.area(), Cell{});
    marks_table_.clear();
}

void Buffer::reset() {
    // The first row blank by blank, the others as copies of it: row-sized
    // copies are the library's vector loop, far fewer steps than cell stores.
    marks_table_.clear();
    if (cells_.empty()) return;
    const std::size_t width = area_.width;
    std::fill_n(cells_.begin(), width, Cell{});
    for (std::size_t at = width; at < cells_.size(); at += width)
        std::memcpy(&cells_[at], cells_.data(), width * sizeof(Cell));
}

void Buffer::set_marks(std::uint16_t x, std::uint16_t y, const Cell::Marks& marks) {
    Cell& cell = at(x, y);
    cell.marks_entry_ = 0;
    if (marks != Cell::Marks{}) cell.marks_entry_ = new_marks_entry(marks);
}

void Buffer::add_mark(Cell& cell, char32_t mark) {
    if (cell.marks_entry_ == 0) {
        cell.marks_entry_ = new_marks_entry({mark});
        return;
    }
    for (char32_t& slot : marks_table_[cell.marks_entry_ - 1]) {
        if (slot != 0) continue;
        slot = mark;
        return;
    }
}

std::uint16_t Buffer::new_marks_entry(const Cell::Marks& marks) {
    constexpr std::size_t max_entries = 0xFFFF;
    if (marks_table_.size() == max_entries) {
        // Keep only the entries cells still hold.
        std::vector<Cell::Marks> live;
        for (Cell& cell : cells_) {
            if (cell.marks_entry_ == 0) continue;
            if (live.size() == max_entries) {
                cell.marks_entry_ = 0;
                continue;
            }
            live.push_back(marks_table_[cell.marks_entry_ - 1]);
            cell.marks_entry_ = static_cast<std::uint16_t>(live.size());
        }
        marks_table_ = std::move(live);
        if (marks_table_.size() == max_entries) return 0;
    }
    marks_table_.push_back(marks);
    return static_cast<std::uint16_t>(marks_table_.size());
}

namespace {

// What a style sets, as bits: each combination has ASCII writers of its own.
constexpr unsigned sets_fg = 1;
constexpr unsigned sets_bg = 2;
constexpr unsigned adds_attrs = 4;
constexpr unsigned set_combinations = 8;

unsigned what_is_set(const Style& style) {
    return (style.fg ? sets_fg : 0u) | (style.bg ? sets_bg : 0u) | (style.add_attrs != attr_none ? adds_attrs : 0u);
}

// A style's values, read once before a loop over cells.
struct Paint {
    Color fg, bg;
    std::uint16_t attrs;
};

Paint paint_of(const Style& style) { return {style.fg.value_or(Color{}), style.bg.value_or(Color{}), style.add_attrs}; }

// Lays what `sets` names of `p` over `s`; with `sets` known when compiled,
// only the stores it needs are left.
inline void paint(CellStyle& s, const Paint& p, unsigned sets) {
    if ((sets & sets_fg) != 0) s.fg = p.fg;
    if ((sets & sets_bg) != 0) s.bg = p.bg;
    if ((sets & adds_attrs) != 0) s.attrs = static_cast<std::uint16_t>(s.attrs | p.attrs);
}

bool plain_ascii_byte(char c) { return c >= 0x20 && c < 0x7F; }

// Eight bytes tested at once as one 64-bit word (SWAR, "SIMD within a
// register"). Each test marks the high bit of the bytes it finds. It is exact
// up to the first byte it finds: a borrow or carry from there may mark bytes
// above it wrongly, so only "no byte found" is exact, which is all the run
// needs: the byte loop after it finds the stop exactly.
constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t highs = 0x8080808080808080u;

// Bytes below `n` (n at most 0x80), the "has less" trick: subtracting n
// borrows into a byte's high bit where the byte was below n; `& ~word` keeps
// out bytes whose high bit was set before.
constexpr std::uint64_t bytes_below(std::uint64_t word, std::uint8_t n) { return (word - ones * n) & ~word & highs; }

// Bytes above `n` (n below 0x80), the "has more" trick: adding 0x7F - n
// carries into a byte's high bit where the byte was above n; `| word` adds
// the bytes whose high bit was set before (UTF-8 bytes among them).
constexpr std::uint64_t bytes_above(std::uint64_t word, std::uint8_t n) {
    return ((word + ones * (0x7F - n)) | word) & highs;
}

constexpr bool all_printable_ascii(std::uint64_t word) {
    return (bytes_below(word, 0x20) | bytes_above(word, 0x7E)) == 0;
}

static_assert(all_printable_ascii(0x7E7E7E7E20202020u) && !all_printable_ascii(0x2020202020201F20u) &&
              !all_printable_ascii(0x207F202020202020u) && !all_printable_ascii(0x80FFC3A420202020u));

// A cell's new base character, with what `Sets` names of the style laid
// over. Unless `BufferHasMarks`, no cell of the buffer has marks, and there
// are none to take away.
template <bool BufferHasMarks, unsigned Sets>
void put(Cell& cell, char c, const Paint& p) {
    if constexpr (BufferHasMarks)
        cell.set_char(static_cast<unsigned char>(c));
    else
        cell.ch = static_cast<unsigned char>(c);
    paint(cell.style, p, Sets);
}

// Eight cells from eight bytes, as straight-line stores.
template <bool BufferHasMarks, unsigned Sets, std::size_t... I>
void put_eight(Cell* cell, const char* text, const Paint& p, std::index_sequence<I...>) {
    (put<BufferHasMarks, Sets>(cell[I], text[I], p), ...);
}

// Writes the printable ASCII that `text` starts with, at most `max` bytes,
// into the cells from `cell` on, one each, and lays the style over them in
// the same pass; returns how many.
template <bool BufferHasMarks, unsigned Sets>
std::size_t put_plain_ascii(Cell* cell, const char* text, std::size_t max, const Paint& style) {
    const Paint p = style;  // a copy no cell store can change: read once
    std::size_t n = 0;
    for (; n + 8 <= max; n += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + n, sizeof word);
        if (!all_printable_ascii(word)) break;
        put_eight<BufferHasMarks, Sets>(cell + n, text + n, p, std::make_index_sequence<8>{});
    }
    for (; n < max && plain_ascii_byte(text[n]); ++n) put<BufferHasMarks, Sets>(cell[n], text[n], p);
    return n;
}

// One writer per combination of marks in the buffer and what the style sets,
// each with only the stores it needs.
using AsciiWriter = std::size_t (*)(Cell*, const char*, std::size_t, const Paint&);
template <std::size_t... I>
constexpr std::array<AsciiWriter, sizeof...(I)> ascii_writers(std::index_sequence<I...>) {
    return {&put_plain_ascii<(I >= set_combinations), I % set_combinations>...};
}
constexpr auto ascii_writer = ascii_writers(std::make_index_sequence<2 * set_combinations>{});

}  // namespace

template <bool AsciiRun>
std::uint16_t Buffer::write_string(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint16_t max_width,
                                   const Style& style) {
    if (y < area_.y || y >= area_.bottom() || x < area_.x || x >= area_.right()) return 0;
    const std::uint32_t limit = std::min<std::uint32_t>(std::uint32_t{x} + max_width, area_.right());
    Cell* const row = &at(area_.x, y);
    const auto cell_at = [&](std::uint32_t col) -> Cell& { return row[col - area_.x]; };
    const Paint values = paint_of(style);
    const unsigned sets = what_is_set(style);
    std::uint32_t col = x;
    std::size_t pos = 0;
    Cell* base = nullptr;  // the cell of the last character written, which marks join
    bool cut = false;      // a character did not fit: nothing after it is shown
    while (pos < text.size() && col < limit) {
        if (AsciiRun && plain_ascii_byte(text[pos])) {
            // A run of printable ASCII: one column each, no marks, no
            // substitutes; only the run's two ends can cut a wide character.
            if (cell_at(col).ch == Cell::continuation && col > area_.x) cell_at(col - 1).set_char(U' ');
            Cell* cell = &cell_at(col);
            Cell* const stop = row + (limit - area_.x);
            const char* c = text.data() + pos;
            const char* const text_end = text.data() + text.size();
            const auto room = static_cast<std::size_t>(std::min(stop - cell, text_end - c));
            // Cells have marks only while the marks table holds entries.
            const AsciiWriter write = ascii_writer[(marks_table_.empty() ? 0u : set_combinations) + sets];
            const std::size_t n = write(cell, c, room, values);
            cell += n;
            c += n;
            base = cell - 1;
            col = static_cast<std::uint32_t>(cell - row) + area_.x;
            pos = static_cast<std::size_t>(c - text.data());
            if (col < area_.right() && cell->ch == Cell::continuation) cell->set_char(U' ');
            continue;
        }
        char32_t ch = text::next_scalar(text, pos);
        if (text::is_control(ch)) ch = text::visible_substitute(ch);
        const int width = text::char_width(ch);
        if (width == 0) {
            if (base == nullptr || !text::is_mark(ch)) continue;
            add_mark(*base, ch);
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
        const char32_t ch = text::next_scalar(text, next);
        if (text::is_control(ch) || text::char_width(ch) != 0) break;
        pos = next;
        if (text::is_mark(ch)) add_mark(*base, ch);
    }
    return static_cast<std::uint16_t>(col - x);
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint16_t max_width,
                                 const Style& style) {
    return write_string<true>(x, y, text, max_width, style);
}

std::uint16_t Buffer::set_string_by_character(std::uint16_t x, std::uint16_t y, std::string_view text,
                                              std::uint16_t max_width, const Style& style) {
    return write_string<false>(x, y, text, max_width, style);
}

void Buffer::set_style(Rect area, const Style& style) {
    const std::uint16_t x0 = std::max(area.x, area_.x);
    const std::uint16_t y0 = std::max(area.y, area_.y);
    const std::uint16_t x1 = std::min(area.right(), area_.right());
    const std::uint16_t y1 = std::min(area.bottom(), area_.bottom());
    if (x0 >= x1 || style.empty()) return;
    const Paint values = paint_of(style);  // read once: no cell store can change a copy
    const unsigned sets = what_is_set(style);
    for (std::uint16_t y = y0; y < y1; ++y) {
        Cell* const cells = &at(x0, y);
        for (Cell* cell = cells; cell != cells + (x1 - x0); ++cell) paint(cell->style, values, sets);
    }
}

}  // namespace halvorn::tui
