#pragma once
// The terminal's input between the reads and the events: the bytes read and
// not yet decoded, where decoding stands in them, and how long what is held
// may wait for the rest. Pure: the reader appends what it reads, takes what
// is decided, and waits as long as the queue says; time comes in as values.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "term/event.hpp"
#include "term/input_decoder.hpp"

namespace halvorn::term {

class InputQueue {
public:
    using Clock = std::chrono::steady_clock;

    // How long the rest of a key's sequence may take before what is there is
    // settled (a lone ESC then is the Esc key), counted afresh at each wait.
    static constexpr std::chrono::milliseconds brief_wait{30};
    // What waits long (a control string, a legacy mouse report's raw bytes,
    // see the decoder) waits this long from its first wait, so that a reply
    // split by the network still ends as one ignored event...
    static constexpr std::chrono::milliseconds long_wait{1000};
    // ...and beyond that for as long as it streams: bytes that come no later
    // than this after the bytes before them give it this long again. A long
    // reply over a slow link pauses for less; a person typing at an easy pace
    // after a stray "ESC ]" pauses for more, so only the keys of the first
    // second are lost.
    static constexpr std::chrono::milliseconds stream_gap{350};

    // One decided stretch of the input.
    struct Item {
        std::optional<Event> event;  // none: bytes that decode to nothing, dropped
        std::size_t length = 0;      // the bytes it took, those absorbed included
        bool absorbed = false;       // part of it was let go of as it streamed in
        friend bool operator==(const Item&, const Item&) = default;
    };

    // Bytes just read, after those held.
    void append(std::string_view bytes);
    // No byte will follow: from now on what is held is decided as it stands.
    void end_of_input() { more_ = false; }
    // What is held has waited as long as wait() said: the next decision
    // takes it as it stands; the bytes after it are decoded as usual.
    void settle() { settling_ = true; }

    // The next item, or nothing while the bytes held (if any) are the start
    // of one still incomplete.
    std::optional<Item> next();
    // The next event; dropped bytes are skipped.
    std::optional<Event> next_event();

    // After next() found nothing: how long, from `now`, more bytes may take
    // before settle(); nothing when no byte is held (then wait without end).
    // The first call for an item starts its long wait; the first call after
    // an append() takes `now` as the time those bytes arrived, so the reader
    // calls it right after each read.
    std::optional<std::chrono::milliseconds> wait(Clock::time_point now);

    // The number of bytes held, not yet decided.
    std::size_t held() const { return buffered_.size() - consumed_; }
    // The room the queue keeps for bytes, decided ones included: what it
    // costs in memory, bounded by what is held and the largest read.
    std::size_t storage() const { return buffered_.capacity(); }

private:
    std::string buffered_;
    std::size_t consumed_ = 0;           // bytes of `buffered_` already decided or absorbed
    Context context_ = Context::Ground;  // where the bytes after `consumed_` stand
    bool more_ = true;                   // bytes may still follow
    bool settling_ = false;              // the next decision takes what is held as complete
    Wait wait_ = Wait::Brief;            // what the held bytes want, after a NeedMore
    std::size_t absorbed_ = 0;           // bytes of the current item absorbed so far
    bool arrived_ = false;               // bytes were appended since the last wait()
    // The current item's wait, from its first wait() on (see wait()).
    struct Waiting {
        Clock::time_point last_arrival;  // when its latest bytes came
        Clock::time_point deadline;      // when it is to be settled
    };
    std::optional<Waiting> waiting_;
};

}  // namespace halvorn::term
