#pragma once
// A buffered writer over a file descriptor: writes collect, `flush` sends them,
// so a frame reaches the terminal in one write(2) where it fits.
#include <string>
#include <string_view>

#include "base/io_error.hpp"

namespace halvorn::term {

class Output {
public:
    explicit Output(int fd) : fd_(fd) {}
    int fd() const { return fd_; }

    void write(std::string_view bytes) { pending_.append(bytes); }
    // The pending bytes, for code that composes straight into them.
    std::string& pending() { return pending_; }
    // Sends everything pending; retries partial writes and EINTR, and waits
    // while a non-blocking terminal refuses bytes (see write_all).
    base::Status flush();

private:
    int fd_;
    std::string pending_;
};

// Writes all of `bytes` to `fd`, retrying partial writes and EINTR; EAGAIN
// means wait until the descriptor takes more (async-signal-safe).
base::Status write_all(int fd, std::string_view bytes);

}  // namespace halvorn::term
