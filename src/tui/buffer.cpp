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
    clusters_.clear();
}

void Buffer::reset() {
    // The first row blank by blank, the others as copies of it: row-sized
    // copies are the library's vector loop, far fewer steps than cell stores.
    clusters_.clear();
    if (cells_.empty()) return;
    const std::size_t width = area_.width;
    std::fill_n(cells_.begin(), width, Cell{});
    for (std::size_t at = width; at < cells_.size(); at += width)
        std::memcpy(&cells_[at], cells_.data(), width * sizeof(Cell));
}

void Buffer::set_marks(std::uint16_t x, std::uint16_t y, const Cell::Marks& marks) {
    Cell& cell = at(x, y);
    cell.cluster = 0;
    if (marks != Cell::Marks{}) cell.cluster = new_cluster(marks);
}

void Buffer::add_mark(Cell& cell, char32_t mark) {
    if (cell.cluster == 0) {
        cell.cluster = new_cluster({mark});
        return;
    }
    for (char32_t& slot : clusters_[cell.cluster - 1]) {
        if (slot != 0) continue;
        slot = mark;
        return;
    }
}

std::uint16_t Buffer::new_cluster(const Cell::Marks& marks) {
    constexpr std::size_t max_clusters = 0xFFFF;
    if (clusters_.size() == max_clusters) {
        // Keep only the entries cells still hold.
        std::vector<Cell::Marks> live;
        for (Cell& cell : cells_) {
            if (cell.cluster == 0) continue;
            if (live.size() == max_clusters) {
                cell.cluster = 0;
                continue;
            }
            live.push_back(clusters_[cell.cluster - 1]);
            cell.cluster = static_cast<std::uint16_t>(live.size());
        }
        clusters_ = std::move(live);
        if (clusters_.size() == max_clusters) return 0;
    }
    clusters_.push_back(marks);
    return static_cast<std::uint16_t>(clusters_.size());
}

namespace {

struct Paint {
    Color fg, bg;
    std::uint16_t attrs;
};

template <unsigned What>
void paint_one(CellStyle& s, const Paint& p) {
    if constexpr ((What & 1) != 0) s.fg = p.fg;
    if constexpr ((What & 2) != 0) s.bg = p.bg;
    if constexpr ((What & 4) != 0) s.attrs = static_cast<std::uint16_t>(s.attrs | p.attrs);
}

// One loop per combination of what a style sets, so that the loop over the
// cells holds only the stores it needs; four cells a step, as rows are long.
template <unsigned What>
void paint(Cell* cell, Cell* end, const Paint& style) {
    const Paint p = style;  // a copy no cell store can change: read once
    for (; end - cell >= 4; cell += 4) {
        paint_one<What>(cell[0].style, p);
        paint_one<What>(cell[1].style, p);
        paint_one<What>(cell[2].style, p);
        paint_one<What>(cell[3].style, p);
    }
    for (; cell != end; ++cell) paint_one<What>(cell->style, p);
}

using Painter = void (*)(Cell*, Cell*, const Paint&);
template <std::size_t... What>
constexpr std::array<Painter, sizeof...(What)> painters(std::index_sequence<What...>) {
    return {&paint<What>...};
}
constexpr auto painter = painters(std::make_index_sequence<8>{});

// What a style sets, as the index of the loops made for it.
unsigned paint_kind(const Style& style) {
    return (style.fg ? 1u : 0u) | (style.bg ? 2u : 0u) | (style.add_attrs != attr_none ? 4u : 0u);
}

Paint paint_of(const Style& style) { return {style.fg.value_or(Color{}), style.bg.value_or(Color{}), style.add_attrs}; }

// Lays `style` over the cells from `cell` to `end`.
void paint_over(Cell* cell, Cell* end, const Style& style) { painter[paint_kind(style)](cell, end, paint_of(style)); }

bool plain_ascii_byte(char c) { return c >= 0x20 && c < 0x7F; }

// A cell's new base character, with the style laid over. Without `Marks` no
// cell of the buffer has marks, and there are none to take away.
template <bool Marks, unsigned What>
void put(Cell& cell, char c, const Paint& p) {
    if constexpr (Marks)
        cell.set_char(static_cast<unsigned char>(c));
    else
        cell.ch = static_cast<unsigned char>(c);
    paint_one<What>(cell.style, p);
}

// Eight cells from eight bytes, as straight-line stores.
template <bool Marks, unsigned What, std::size_t... I>
void put_eight(Cell* cell, const char* text, const Paint& p, std::index_sequence<I...>) {
    (put<Marks, What>(cell[I], text[I], p), ...);
}

// Writes the printable ASCII that `text` starts with, at most `max` bytes,
// into the cells from `cell` on, one each, and lays the style over them in
// the same pass; returns how many.
template <bool Marks, unsigned What>
std::size_t put_plain_ascii(Cell* cell, const char* text, std::size_t max, const Paint& style) {
    const Paint p = style;  // a copy no cell store can change: read once
    // Eight bytes at a time while none is below 0x20 or above 0x7E (bytes of
    // UTF-8 sequences included); exact, as neither test carries between bytes
    // before it finds one.
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::size_t n = 0;
    for (; n + 8 <= max; n += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + n, sizeof word);
        const std::uint64_t below = (word - ones * 0x20) & ~word & highs;
        const std::uint64_t above = (word + ones * (0x7F - 0x7E)) | word;
        if (((below | above) & highs) != 0) break;
        put_eight<Marks, What>(cell + n, text + n, p, std::make_index_sequence<8>{});
    }
    for (; n < max && plain_ascii_byte(text[n]); ++n) put<Marks, What>(cell[n], text[n], p);
    return n;
}

// One writer per combination of marks in the buffer and what the style sets,
// each with only the stores it needs.
using AsciiWriter = std::size_t (*)(Cell*, const char*, std::size_t, const Paint&);
template <std::size_t... I>
constexpr std::array<AsciiWriter, sizeof...(I)> ascii_writers(std::index_sequence<I...>) {
    return {&put_plain_ascii<(I >= 8), I % 8>...};
}
constexpr auto ascii_writer = ascii_writers(std::make_index_sequence<16>{});

}  // namespace


template <bool AsciiRun>
std::uint16_t Buffer::write_string(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint16_t max_width,
                                   const Style& style) {
    if (y < area_.y || y >= area_.bottom() || x < area_.x || x >= area_.right()) return 0;
    const std::uint32_t limit = std::min<std::uint32_t>(std::uint32_t{x} + max_width, area_.right());
    Cell* const row = &at(area_.x, y);
    const auto cell_at = [&](std::uint32_t col) -> Cell& { return row[col - area_.x]; };
    const Paint paint = paint_of(style);
    const unsigned kind = paint_kind(style);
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
            // Cells have marks only while the cluster table holds entries.
            const std::size_t n = ascii_writer[(clusters_.empty() ? 0 : 8) + kind](cell, c, room, paint);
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
    for (std::uint16_t y = y0; y < y1; ++y) {
        Cell* cell = &at(x0, y);
        paint_over(cell, cell + (x1 - x0), style);
    }
}

}  // namespace halvorn::tui
