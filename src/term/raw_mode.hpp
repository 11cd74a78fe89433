#pragma once
// Raw mode of the input terminal: on with the attributes of cfmakeraw
// (VMIN 1, VTIME 0), off by writing back what was saved.
#include <termios.h>

#include "term/io_error.hpp"

namespace halvorn::term {

class RawMode {
public:
    RawMode() = default;
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    ~RawMode();  // closes /dev/tty if it was opened; does not restore (see `disable`)

    // Standard input when it is a terminal, otherwise "/dev/tty". Nothing when already on.
    Status enable();
    // Writes back the attributes saved by `enable`. Nothing when not on.
    Status disable();
    // Enters raw mode again with the attributes saved earlier (after a stop).
    Status reapply();

    bool is_on() const { return on_; }
    // The terminal whose attributes were changed, or -1.
    int fd() const { return fd_; }
    const struct termios& saved() const { return saved_; }

private:
    int fd_ = -1;
    bool own_fd_ = false;
    bool on_ = false;
    struct termios saved_ {};
};

// The terminal to take input from: standard input when it is a terminal,
// otherwise the controlling terminal, opened close-on-exec. `owned` tells
// whether the caller must close it.
Result<int> open_input_terminal(bool& owned);

}  // namespace halvorn::term
