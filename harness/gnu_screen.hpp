#pragma once
// GNU screen as a second kind of terminal for tests: a program runs in a
// screen window, and screen itself in a pseudo-terminal read through
// libvterm, so what the test reads is what screen makes of the program's
// bytes. With its default settings screen has no background-colour erase:
// erased cells take the default background, not the pen's.
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "harness/pty_harness.hpp"

namespace halvorn::testing {

inline bool have_gnu_screen() { return std::system("command -v screen >/dev/null 2>&1") == 0; }

// `inner` (argv, env, size) run inside screen: the options to start screen
// with. Its sockets and configuration live in `dir`; no start-up message, no
// status line, UTF-8.
inline PtyOptions under_gnu_screen(const TempDir& dir, PtyOptions inner) {
    dir.write_file("screenrc", "startup_message off\nhardstatus off\ndefutf8 on\n");
    dir.make_dir("screen-sockets");
    const std::string sockets = dir.path() + "/screen-sockets";
    // screen refuses a socket folder that others may read.
    if (::chmod(sockets.c_str(), 0700) != 0) throw std::runtime_error("chmod " + sockets);
    PtyOptions outer = inner;
    outer.argv = {"/usr/bin/screen", "-U", "-c", dir.path() + "/screenrc", "-S", "halvorn-test"};
    outer.argv.insert(outer.argv.end(), inner.argv.begin(), inner.argv.end());
    outer.env.push_back("SCREENDIR=" + sockets);
    outer.env.push_back("LANG=C.UTF-8");
    return outer;
}

}  // namespace halvorn::testing
