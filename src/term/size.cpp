/*
 * Reads a terminal's window size through TIOCGWINSZ; a failing ioctl returns the OS error.
 */
#include "term/size.hpp"

#include <sys/ioctl.h>

namespace halvorn::term {

base::Result<TermSize> terminal_size(int fd) {
    struct winsize ws {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return base::last_os_error();
    return TermSize{ws.ws_col, ws.ws_row};
}

}  // namespace halvorn::term
