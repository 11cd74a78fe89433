#pragma once
// A descriptor closed with its scope, on every way out of it.
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace halvorn::backup {

// Owns one open descriptor, or none (-1), and closes it when it goes or gets
// another one; moved, never copied, so it is closed exactly once. The close
// keeps errno: a call's error read after a scope has closed its descriptors
// is still that call's.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Hands the descriptor over to whoever closes it from now on.
    int release() { return std::exchange(fd_, -1); }

    // Closes the descriptor held, if any, and holds `fd` instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace halvorn::backup
