#pragma once
// tmux and GNU screen as further terminals for tests: bytes printed in a tmux
// pane or in a screen window, and what that multiplexer then shows, read in a
// pseudo-terminal through libvterm (a tmux client attached to the pane;
// screen itself).
#include <memory>
#include <string>
#include <vector>

#include "harness/gnu_screen.hpp"
#include "harness/pty_harness.hpp"

namespace halvorn::testing {

enum class Multiplexer { Tmux, GnuScreen };

// The program's name on the search path: "tmux" or "screen".
const char* program_of(Multiplexer m);
bool installed(Multiplexer m);

// Runs `argv` to its end; its exit status, or -1.
int run_to_end(const std::vector<std::string>& argv);

// `bytes` printed in a window of `cols` x `rows` of `m`; `name` tells the
// files and sockets of one instance in `dir` apart. The multiplexer's server
// ends with it, also when its constructor fails half-way.
class PrintedIn {
public:
    PrintedIn(Multiplexer m, const TempDir& dir, const std::string& name, int cols, int rows, const std::string& bytes);
    ~PrintedIn();
    PrintedIn(const PrintedIn&) = delete;
    PrintedIn& operator=(const PrintedIn&) = delete;
    // The outer terminal: pump it to see the multiplexer's screen.
    PtyProcess& terminal() { return screen_ ? screen_->terminal() : *tmux_client_; }

private:
    // Kills the tmux server of `socket` (when not empty) at its end.
    struct TmuxServer {
        std::string socket;
        TmuxServer() = default;
        TmuxServer(const TmuxServer&) = delete;
        TmuxServer& operator=(const TmuxServer&) = delete;
        ~TmuxServer();
    };
    // In this order, so that a client ends before its server.
    TmuxServer tmux_server_;
    std::unique_ptr<PtyProcess> tmux_client_;
    std::unique_ptr<GnuScreen> screen_;
};

}  // namespace halvorn::testing
