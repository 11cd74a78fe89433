#pragma once
// A screen cell: one character with the zero-width characters joined to it, and its style.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace halvorn::tui {

struct Color {
    // Where the terminal takes the colour from: its own default, its palette
    // (by index) or the RGB value itself.
    enum class Source : std::uint8_t { Default, Indexed, Rgb };
    Source source = Source::Default;
    std::uint8_t r = 0;  // palette index when Indexed
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    static constexpr Color default_color() { return {}; }
    static constexpr Color indexed(std::uint8_t index) { return {Source::Indexed, index, 0, 0}; }
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Source::Rgb, r, g, b}; }
    // As one word: frames compare styles for every cell written.
    friend constexpr bool operator==(const Color& a, const Color& b) {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    }
};

enum Attr : std::uint16_t {
    attr_none = 0,
    attr_bold = 1 << 0,
    attr_dim = 1 << 1,
    attr_italic = 1 << 2,
    attr_underline = 1 << 3,
    attr_blink = 1 << 4,
    attr_reverse = 1 << 5,
    attr_hidden = 1 << 6,
    attr_strike = 1 << 7,
};

// The full style of one cell.
struct CellStyle {
    Color fg;
    Color bg;
    std::uint16_t attrs = attr_none;
    friend constexpr bool operator==(const CellStyle&, const CellStyle&) = default;
};

// A style laid over cells: only what is set changes; attributes are added.
struct Style {
    std::optional<Color> fg;
    std::optional<Color> bg;
    std::uint16_t add_attrs = attr_none;

    constexpr CellStyle apply_to(CellStyle base) const {
        if (fg) base.fg = *fg;
        if (bg) base.bg = *bg;
        base.attrs = static_cast<std::uint16_t>(base.attrs | add_attrs);
        return base;
    }
    // This style with `over` laid on top: one pass of the result does what
    // this one then `over` would.
    constexpr Style then(const Style& over) const {
        Style both = *this;
        if (over.fg) both.fg = over.fg;
        if (over.bg) both.bg = over.bg;
        both.add_attrs = static_cast<std::uint16_t>(add_attrs | over.add_attrs);
        return both;
    }
    constexpr bool empty() const { return !fg && !bg && add_attrs == attr_none; }
    friend constexpr bool operator==(const Style&, const Style&) = default;
};

// `ch` is the character shown, its base. The zero-width characters that
// follow it in the text (combining marks, joiners, variation selectors) live
// in its buffer's marks table, out of the cell (Buffer::marks reads them).
// Three marks cover what text really stacks (Thai vowel and tone, a Hangul
// syllable's vowel and final, Vietnamese's two diacritics); more are dropped.
// Out of line, they leave a cell of 16 bytes, so blanking and comparing
// frames touch little memory. The cell takes the base's width. The cell
// right of a wide character holds `continuation` and is never written on its
// own.
class Cell {
public:
    static constexpr char32_t continuation = 0;
    static constexpr std::size_t max_marks = 3;
    using Marks = std::array<char32_t, max_marks>;
    char32_t ch = U' ';
    CellStyle style;

    // A new base character: the marks of the old one go with it.
    constexpr void set_char(char32_t base) {
        ch = base;
        marks_entry_ = 0;
    }
    constexpr bool has_marks() const { return marks_entry_ != 0; }

private:
    friend class Buffer;
    // The number of the entry of its buffer's marks table that holds the
    // cell's marks (entry n - 1 for n), 0 for none: it means something only
    // in that buffer, which alone sets it.
    std::uint16_t marks_entry_ = 0;
};

static_assert(sizeof(Cell) == 16 && std::has_unique_object_representations_v<Cell>,
              "a cell has no padding: rows compare as bytes");

}  // namespace halvorn::tui
