#pragma once
// A box with a light single-line border on all four sides and a one-line title
// in its top border.
#include <string_view>

#include "tui/buffer.hpp"

namespace halvorn::tui {

struct Block {
    std::string_view title;

    // Draws border and title into `area`; returns the inner area (the area
    // less one cell on each side, empty when nothing fits).
    Rect render(Buffer& buffer, Rect area) const;
};

}  // namespace halvorn::tui
