#include "term/raw_mode.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace halvorn::term {

namespace {
// Standard input when it is a terminal, otherwise the controlling terminal;
// `owned` tells whether it was opened here and must be closed.
base::Result<int> open_input_terminal(bool& owned) {
    owned = false;
    if (::isatty(STDIN_FILENO)) return STDIN_FILENO;
    int fd;
    do fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return base::last_os_error();
    owned = true;
    return fd;
}
}  // namespace

RawMode::~RawMode() {
    if (own_fd_ && fd_ >= 0) ::close(fd_);
}

struct termios raw_attributes(const struct termios& from) {
    // cfmakeraw: bytes arrive one at a time and unechoed; Ctrl+C, Ctrl+Z and
    // Ctrl+\ arrive as keys, so the keyboard raises no signal (a tool gets
    // lent_attributes) and the ones handled here come from outside (kill, a
    // closed window). Output processing goes off too ("\n" no longer returns
    // the carriage), which is safe because every frame addresses its cells
    // with cursor moves.
    struct termios raw = from;
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

struct termios lent_attributes(const struct termios& from) {
    struct termios lent = raw_attributes(from);
    lent.c_lflag |= ISIG;
    return lent;
}

base::Status set_attributes(int fd, const struct termios& attrs) {
    while (::tcsetattr(fd, TCSANOW, &attrs) != 0) {
        if (errno != EINTR) return base::last_os_error();
    }
    return {};
}

base::Status RawMode::enable() {
    if (on_) return {};
    if (fd_ < 0) {
        base::Result<int> fd = open_input_terminal(own_fd_);
        if (!fd) return fd.error();
        fd_ = *fd;
    }
    if (::tcgetattr(fd_, &saved_) != 0) return base::last_os_error();
    if (base::Status s = set_attributes(fd_, raw_attributes(saved_)); !s) return s;
    on_ = true;
    return {};
}

}  // namespace halvorn::term
