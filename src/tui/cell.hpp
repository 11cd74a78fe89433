#pragma once
// A screen cell: one character and its style.
#include <cstdint>
#include <optional>

namespace halvorn::tui {

struct Color {
    enum class Kind : std::uint8_t { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    std::uint8_t r = 0;  // palette index when Indexed
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    static constexpr Color default_color() { return {}; }
    static constexpr Color indexed(std::uint8_t index) { return {Kind::Indexed, index, 0, 0}; }
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Kind::Rgb, r, g, b}; }
    friend constexpr bool operator==(const Color&, const Color&) = default;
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
    Color underline;
    std::uint16_t attrs = attr_none;
    friend constexpr bool operator==(const CellStyle&, const CellStyle&) = default;
};

// A style laid over cells: only what is set changes; attributes are added.
struct Style {
    std::optional<Color> fg;
    std::optional<Color> bg;
    std::optional<Color> underline;
    std::uint16_t add_attrs = attr_none;

    constexpr CellStyle apply_to(CellStyle base) const {
        if (fg) base.fg = *fg;
        if (bg) base.bg = *bg;
        if (underline) base.underline = *underline;
        base.attrs = static_cast<std::uint16_t>(base.attrs | add_attrs);
        return base;
    }
    friend constexpr bool operator==(const Style&, const Style&) = default;
};

// `ch` is the character shown; the cell right of a wide character holds
// `continuation` and is never written on its own.
struct Cell {
    static constexpr char32_t continuation = 0;
    char32_t ch = U' ';
    CellStyle style;
    friend constexpr bool operator==(const Cell&, const Cell&) = default;
};

}  // namespace halvorn::tui
