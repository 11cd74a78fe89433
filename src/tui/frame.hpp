#pragma once
#include "tui/buffer.hpp"

namespace halvorn::tui {

// The drawing surface of one pass: the whole terminal, blank at the start.
struct Frame {
    Buffer& buffer;
    Rect area;
};

}  // namespace halvorn::tui
