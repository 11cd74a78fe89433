#include "term/output.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace halvorn::term {

namespace {
// Blocks until `fd` takes bytes again; returns whether poll said so. A hang-up
// or an error on the descriptor also ends the wait: the next write reports it.
bool wait_writable(int fd, base::IoError& error) {
    struct pollfd p {fd, POLLOUT, 0};
    int r;
    do r = ::poll(&p, 1, -1);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        error = base::last_os_error();
        return false;
    }
    if (p.revents & POLLNVAL) {
        error = base::IoError{EBADF};
        return false;
    }
    return (p.revents & POLLOUT) != 0;
}
}  // namespace

// O_NONBLOCK lives on the open file description, which the terminal's every
// descriptor shares with the shell and the backup tools: any of them may have
// set it, before the program started or while a tool ran. A terminal that
// reads slowly then refuses bytes with EAGAIN. That is no failure of the
// terminal: wait in poll(2) until it takes more, as a blocking write would,
// without spending CPU. poll is async-signal-safe, so the way out from a
// signal handler waits the same way.
base::Status write_all(int fd, std::string_view bytes) {
    bool refused_when_ready = false;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return base::last_os_error();
            // poll ended on a hang-up or an error, not on room, and the write
            // still refuses: report it rather than wait again and again.
            if (refused_when_ready) return base::last_os_error();
            base::IoError error;
            const bool writable = wait_writable(fd, error);
            if (error.code != 0) return error;
            refused_when_ready = !writable;
            continue;
        }
        if (n == 0) return base::IoError{EIO};
        refused_when_ready = false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

base::Status Output::flush() {
    if (pending_.empty()) return {};
    base::Status status = write_all(fd_, pending_);
    // A failed frame is not retried: the error ends the program anyway.
    pending_.clear();
    return status;
}

}  // namespace halvorn::term
