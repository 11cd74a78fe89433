#pragma once
// Raw mode of the input terminal: on with the attributes of cfmakeraw
// (VMIN 1, VTIME 0). It goes off on the way out (term::restore_terminal),
// which writes back what `enable` saved.
#include <termios.h>

#include "base/io_error.hpp"

namespace halvorn::term {

class RawMode {
public:
    RawMode() = default;
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    ~RawMode();  // closes /dev/tty if it was opened; does not restore

    // Standard input when it is a terminal, otherwise "/dev/tty", opened
    // close-on-exec. Nothing when already on.
    base::Status enable();

    // The terminal whose attributes were changed, or -1.
    int fd() const { return fd_; }
    const struct termios& saved() const { return saved_; }

private:
    int fd_ = -1;
    bool own_fd_ = false;
    bool on_ = false;
    struct termios saved_ {};
};

// `from` with raw mode on: what `enable` applies, and what goes back on after
// a stop or a backup tool.
struct termios raw_attributes(const struct termios& from);

// `from` in raw mode with the terminal's signal characters on (ISIG): what a
// backup tool the program waits for gets (term::LentTerminal), so that
// Ctrl+C and Ctrl+\ end it and Ctrl+Z stops the job. NOFLSH stays off: as
// at a shell's prompt, such a key discards what was typed before it and is
// not yet read, so keys meant for the hung step do not act on the list.
struct termios lent_attributes(const struct termios& from);

// Puts `attrs` in force on `fd` at once, retrying EINTR. Async-signal-safe.
base::Status set_attributes(int fd, const struct termios& attrs);

}  // namespace halvorn::term
