#include "term/event_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "term/input_decoder.hpp"
#include "term/signals.hpp"

namespace halvorn::term {

EventReader::~EventReader() = default;

// How long to stay away from the terminal after a read found nothing though
// poll said it was readable (see fill).
constexpr int contested_ms = 10;

// Reads what the terminal has; called only when poll says it is readable.
// A tool or the shell may have left O_NONBLOCK on the terminal's open file
// description, which this process shares. Then a read can fail with EAGAIN:
// another reader of the same terminal took the bytes, or holds the terminal
// while it waits for them. That is no error: nothing arrived, and the caller
// polls again. The short pause keeps the contest from spinning while the
// other reader has not yet run.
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
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            ::poll(nullptr, 0, contested_ms);
            return {};
        }
        return last_os_error();
    }
}

// How long the rest of a started escape sequence may take to arrive before
// what is there is settled (a lone ESC then is the Esc key), counted afresh
// at each wait. Only waited while an incomplete sequence is held, so an idle
// loop never wakes up.
constexpr int settle_ms = 30;
// What waits long (a control string, a legacy mouse report's raw bytes, see
// the decoder) is settled this long after its first wait, however many bytes
// keep coming, so that a reply split by the network still ends as one ignored
// event and keys typed after a stray "ESC ]" are lost for no longer.
constexpr std::chrono::milliseconds long_bound{1000};

// The whole milliseconds from `now` to `deadline`, rounded up; 0 once past.
static int ms_until(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now) {
    if (deadline <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
}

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
                const auto now = std::chrono::steady_clock::now();
                if (!waiting_since_) waiting_since_ = now;
                const int wait_ms = d.wait == Wait::Long ? ms_until(*waiting_since_ + long_bound, now) : settle_ms;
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
            if (d.outcome != Outcome::Absorbed) waiting_since_.reset();  // the next item waits afresh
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
