#include "term/raw_mode.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace halvorn::term {

Result<int> open_input_terminal(bool& owned) {
    owned = false;
    if (::isatty(STDIN_FILENO)) return STDIN_FILENO;
    int fd;
    do fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_os_error();
    owned = true;
    return fd;
}

RawMode::~RawMode() {
    if (own_fd_ && fd_ >= 0) ::close(fd_);
}

static Status apply_raw(int fd, const struct termios& from) {
    struct termios raw = from;
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    while (::tcsetattr(fd, TCSANOW, &raw) != 0) {
        if (errno != EINTR) return last_os_error();
    }
    return {};
}

Status RawMode::enable() {
    if (on_) return {};
    if (fd_ < 0) {
        Result<int> fd = open_input_terminal(own_fd_);
        if (!fd) return fd.error();
        fd_ = *fd;
    }
    if (::tcgetattr(fd_, &saved_) != 0) return last_os_error();
    if (Status s = apply_raw(fd_, saved_); !s) return s;
    on_ = true;
    return {};
}

Status RawMode::reapply() {
    if (fd_ < 0) return enable();
    if (Status s = apply_raw(fd_, saved_); !s) return s;
    on_ = true;
    return {};
}

Status RawMode::disable() {
    if (!on_) return {};
    while (::tcsetattr(fd_, TCSANOW, &saved_) != 0) {
        if (errno != EINTR) return last_os_error();
    }
    on_ = false;
    return {};
}

}  // namespace halvorn::term
