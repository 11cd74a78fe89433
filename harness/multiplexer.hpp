#pragma once
// tmux and GNU screen as further terminals for tests: bytes printed in a tmux
// pane or in a screen window, and what that multiplexer then shows, read in a
// pseudo-terminal through libvterm (a tmux client attached to the pane;
// screen itself).
#include <memory>
#include <string>
#include <vector>

#include "harness/pty_harness.hpp"

namespace halvorn::testing {

enum class Multiplexer { Tmux, GnuScreen };

// The program's name on the search path: "tmux" or "screen".
const char* program_of(Multiplexer m);
bool installed(Multiplexer m);

// Runs `argv` to its end; its exit status, or -1.
int run_to_end(const std::vector<std::string>& argv);

// `bytes` printed in a window of `cols` x `rows` of `m`; `name` tells the
// files and sockets of one instance in `dir` apart.
class PrintedIn {
public:
    PrintedIn(Multiplexer m, const TempDir& dir, const std::string& name, int cols, int rows, const std::string& bytes);
    ~PrintedIn();
    PrintedIn(const PrintedIn&) = delete;
    PrintedIn& operator=(const PrintedIn&) = delete;
    // The outer terminal: pump it to see the multiplexer's screen.
    PtyProcess& terminal() { return *terminal_; }

private:
    Multiplexer kind_;
    std::string tmux_socket_;
    std::unique_ptr<PtyProcess> terminal_;
};

}  // namespace halvorn::testing
