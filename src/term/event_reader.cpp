#include "term/event_reader.hpp"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>

#include "term/signals.hpp"

namespace halvorn::term {

namespace {

// How long to stay away from the terminal after a read found nothing though
// poll said it was readable (see fill).
constexpr int contested_ms = 10;

// Only waited while the queue holds an incomplete sequence, so an idle loop
// never wakes up.
bool readable_within(int fd, std::chrono::milliseconds timeout) {
    struct pollfd p {fd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

}  // namespace

// Reads what the terminal has; called only when poll says it is readable.
// A tool or the shell may have left O_NONBLOCK on the terminal's open file
// description, which this process shares. Then a read can fail with EAGAIN:
// another reader of the same terminal took the bytes, or holds the terminal
// while it waits for them. That is no error: nothing arrived, and the caller
// polls again. The short pause keeps the contest from spinning while the
// other reader has not yet run.
base::Status EventReader::fill() {
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(input_fd_, chunk, sizeof chunk);
        if (n > 0) {
            queue_.append(std::string_view(chunk, static_cast<std::size_t>(n)));
            return {};
        }
        if (n == 0) {
            eof_ = true;
            queue_.end_of_input();
            return {};
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            ::poll(nullptr, 0, contested_ms);
            return {};
        }
        return base::last_os_error();
    }
}

base::Result<Event> EventReader::read() {
    for (;;) {
        if (std::optional<Event> event = queue_.next_event()) return Event{std::move(*event)};
        if (std::optional<std::chrono::milliseconds> wait = queue_.wait(std::chrono::steady_clock::now())) {
            if (!readable_within(input_fd_, *wait)) {
                queue_.settle();
            } else if (base::Status s = fill(); !s) {
                return s.error();
            }
            continue;
        }
        if (eof_) return base::IoError{EIO};

        struct pollfd fds[2] = {{input_fd_, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return base::last_os_error();
        }
        if (fds[1].revents & POLLIN) {
            drain_wake_fd();
            return Event{ResizeEvent{}};
        }
        if (fds[0].revents & POLLNVAL) return base::IoError{EBADF};
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (base::Status s = fill(); !s) return s.error();
        }
    }
}

}  // namespace halvorn::term
