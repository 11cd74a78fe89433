#pragma once
// Pure decoding of terminal input bytes into events. No I/O; the little state
// there is (inside a long control string or sequence) goes in and out by value.
#include <cstddef>
#include <string_view>

#include "term/event.hpp"

namespace halvorn::term {

enum class Outcome : unsigned char {
    Event,     // `event` is valid; `used` bytes were consumed
    NeedMore,  // the bytes are a prefix of a longer sequence; nothing consumed
    Invalid,   // `used` (> 0) bytes cannot be decoded and are to be dropped
    Absorbed,  // `used` (> 0) bytes open a control string or an over-long
               // sequence that goes on: they are dropped, and decoding goes on
               // in the context `next` with the bytes after them
};

// Where the bytes handed to `decode` stand.
enum class Context : unsigned char {
    Ground,    // at the start of an event
    InString,  // inside a control string whose start was absorbed
    InCsi,     // inside an over-long CSI sequence whose start was absorbed
    InSs3,     // inside an over-long SS3 sequence whose start was absorbed
};

// How long the rest of a NeedMore may take to arrive.
enum class Wait : unsigned char {
    Brief,  // a key's sequence or character: settled after a short pause
    Long,   // a control string or a mouse report, which no person types:
            // settled after the longer bound, counted from its first wait
            // and renewed while its bytes keep streaming (see InputQueue)
};

struct Decoded {
    Outcome outcome = Outcome::NeedMore;
    Event event;
    std::size_t used = 0;
    Context next = Context::Ground;  // the context after `used` (not for NeedMore)
    Wait wait = Wait::Brief;         // for NeedMore only
};

// Decodes the first event of `bytes` in `context`; empty `bytes` are NeedMore.
// `more_may_follow` tells whether further input may still arrive right after
// `bytes`; when false a lone ESC is the Esc key and incomplete sequences are
// settled instead of waited for. Absorbed is only returned while more may
// follow, and it never takes the last byte. In a context other than Ground,
// `bytes` must start with the bytes the Absorbed left: InputQueue carries
// the context from call to call so.
Decoded decode(std::string_view bytes, bool more_may_follow, Context context = Context::Ground);

}  // namespace halvorn::term
