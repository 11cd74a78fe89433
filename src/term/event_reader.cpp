#include "term/event_reader.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "term/input_decoder.hpp"
#include "term/signals.hpp"

namespace halvorn::term {

EventReader::~EventReader() = default;

// Reads what the terminal has; called only when poll says it is readable.
Status EventReader::fill() {
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(input_fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffered_.append(chunk, static_cast<std::size_t>(n));
            return {};
        }
        if (n == 0) {
            eof_ = true;
            return {};
        }
        if (errno == EINTR) continue;
        return last_os_error();
    }
}

// How long the rest of a started escape sequence may take to arrive before
// what is there is settled (a lone ESC then is the Esc key). Only waited while
// an incomplete sequence is held, so an idle loop never wakes up.
constexpr int settle_ms = 30;
// A control string that has begun waits longer for its next byte, so that a
// reply split by the network still ends as one ignored string; after this
// much quiet it is settled, which ends it (see the decoder).
constexpr int string_quiet_ms = 1000;

static bool readable_within(int fd, int timeout_ms) {
    struct pollfd p {fd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

Result<Event> EventReader::read() {
    for (;;) {
        while (consumed_ < buffered_.size()) {
            const std::string_view rest = std::string_view(buffered_).substr(consumed_);
            Decoded d = decode(rest, !eof_, context_);
            if (d.outcome == Outcome::NeedMore) {
                const int wait_ms = context_ == Context::InString ? string_quiet_ms : settle_ms;
                if (readable_within(input_fd_, wait_ms)) {
                    // Drop what is decoded first: an endless string keeps
                    // this buffer at one read and the byte held back.
                    buffered_.erase(0, consumed_);
                    consumed_ = 0;
                    if (Status s = fill(); !s) return s.error();
                    continue;
                }
                d = decode(rest, false, context_);
            }
            consumed_ += d.used;
            context_ = d.next;
            if (d.outcome == Outcome::Event) return Event{std::move(d.event)};
        }
        buffered_.clear();
        consumed_ = 0;
        if (eof_) return IoError{EIO};

        struct pollfd fds[2] = {{input_fd_, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        if (fds[1].revents & POLLIN) {
            drain_wake_fd();
            return Event{ResizeEvent{}};
        }
        if (fds[0].revents & POLLNVAL) return IoError{EBADF};
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (Status s = fill(); !s) return s.error();
        }
    }
}

}  // namespace halvorn::term
