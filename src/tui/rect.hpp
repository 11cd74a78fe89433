/*
 * A rectangle of cells in 16-bit coordinates: x and y are its top-left cell, and right() and
 * bottom() are one past its last column and row.
 */
#pragma once
#include <cstdint>

namespace halvorn::tui {

struct Rect {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    // Multiplied in 32 bits, so even 65535 by 65535 cells does not overflow.
    constexpr std::uint32_t area() const { return std::uint32_t{width} * height; }
    constexpr bool empty() const { return width == 0 || height == 0; }
    constexpr std::uint16_t right() const { return static_cast<std::uint16_t>(x + width); }
    constexpr std::uint16_t bottom() const { return static_cast<std::uint16_t>(y + height); }
    // The area less `margin` cells on every side (empty when it does not fit).
    constexpr Rect inner(std::uint16_t margin) const {
        // Margin 1 on width 10 gives 8; on width 1 the result is empty, placed at the margin's
        // corner.
        if (width < 2 * margin || height < 2 * margin) return {static_cast<std::uint16_t>(x + margin), static_cast<std::uint16_t>(y + margin), 0, 0};
        return {static_cast<std::uint16_t>(x + margin), static_cast<std::uint16_t>(y + margin),
                static_cast<std::uint16_t>(width - 2 * margin), static_cast<std::uint16_t>(height - 2 * margin)};
    }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace halvorn::tui
