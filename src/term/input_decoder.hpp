#pragma once
// Pure decoding of terminal input bytes into events. No I/O, no state.
#include <cstddef>
#include <string_view>

#include "term/event.hpp"

namespace halvorn::term {

enum class Outcome : unsigned char {
    Event,     // `event` is valid; `used` bytes were consumed
    NeedMore,  // the bytes are a prefix of a longer sequence; nothing consumed
    Invalid,   // `used` (> 0) bytes cannot be decoded and are to be dropped
};

struct Decoded {
    Outcome outcome = Outcome::NeedMore;
    Event event;
    std::size_t used = 0;
};

// Decodes the first event of `bytes` (which must not be empty).
// `more_may_follow` tells whether further input may still arrive right after
// `bytes`; when false a lone ESC is the Esc key and incomplete sequences are
// settled instead of waited for.
Decoded decode(std::string_view bytes, bool more_may_follow);

}  // namespace halvorn::term
