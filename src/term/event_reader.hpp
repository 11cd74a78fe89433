#pragma once
// Blocking reads of decoded terminal events from the input terminal, with the
// window-size-change signal turned into an event through the self-pipe of
// term/signals (its handler is installed by whoever opens the session).
#include "base/io_error.hpp"
#include "term/event.hpp"
#include "term/input_queue.hpp"

namespace halvorn::term {

class EventReader {
public:
    // Reads from `input_fd`, which stays owned by the caller.
    explicit EventReader(int input_fd) : input_fd_(input_fd) {}
    EventReader(const EventReader&) = delete;
    EventReader& operator=(const EventReader&) = delete;

    // Blocks, with no time-out, until one event is decoded, or until the
    // self-pipe wakes it (a size change, a continue after a stop), which is a
    // ResizeEvent. Undecodable bytes are dropped.
    base::Result<Event> read();

private:
    base::Status fill();

    int input_fd_;
    bool eof_ = false;
    InputQueue queue_;
};

}  // namespace halvorn::term
