#pragma once
// GNU screen as a second kind of terminal for tests: a program runs in a
// screen window, and screen itself in a pseudo-terminal read through
// libvterm, so what the test reads is what screen makes of the program's
// bytes. With its default settings screen has no background-colour erase:
// erased cells take the default background, not the pen's.
#include <sys/types.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "harness/pty_harness.hpp"

namespace halvorn::testing {

inline bool have_gnu_screen() { return std::system("command -v screen >/dev/null 2>&1") == 0; }

// Whether the installed screen knows `truecolor` (screen 5 and its 4.99
// previews). Without `truecolor on` screen 5 drops a 24-bit colour
// altogether; screen 4 knows no such command and would show its complaint
// over the window, and reads no 24-bit colours at all.
bool gnu_screen_has_truecolor();

// `inner` (argv, env, size) run in a screen window, screen in a terminal of
// the same size. Its sockets and configuration live in `dir`; no start-up
// message, no status line, UTF-8, and 24-bit colours passed on where screen
// can (gnu_screen_has_truecolor).
//
// screen's server leaves the terminal's session as it starts, so the end of
// the terminal and its process group reaches neither the server nor the
// program in its window: the destructor ends the server, which hangs up on
// the window, on every way out of a test, a failed assertion included.
class GnuScreen {
public:
    // Returns once the server is up; throws when it does not come.
    GnuScreen(const TempDir& dir, const PtyOptions& inner);
    ~GnuScreen();
    GnuScreen(const GnuScreen&) = delete;
    GnuScreen& operator=(const GnuScreen&) = delete;

    // The outer terminal: pump it to see screen's.
    PtyProcess& terminal() { return *terminal_; }

private:
    std::unique_ptr<PtyProcess> terminal_;
    pid_t server_ = -1;
};

}  // namespace halvorn::testing
