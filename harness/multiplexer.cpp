/*
 * Shows bytes inside tmux or GNU screen and hands out the outer pseudo-terminal that displays the
 * result. The bytes go through a file in the test's folder, which a shell in the window prints and
 * then sleeps. For tmux the constructor waits on a wait-for channel until the pane has printed,
 * and only then starts a client in a PtyProcess.
 */
#include "harness/multiplexer.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace halvorn::testing {

const char* program_of(Multiplexer m) { return m == Multiplexer::Tmux ? "tmux" : "screen"; }

bool installed(Multiplexer m) {
    return run_to_end({"sh", "-c", std::string("command -v ") + program_of(m) + " >/dev/null"}) == 0;
}

int run_to_end(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execvp searches the path. A failed exec exits 127, and that is returned as the status; a
    // failed fork, a failed wait or a death by signal gives -1.
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PrintedIn::PrintedIn(Multiplexer m, const TempDir& dir, const std::string& name, int cols, int rows,
                     const std::string& bytes) {
    const std::string input = dir.path() + "/" + name + ".in";
    std::ofstream(input, std::ios::binary) << bytes;
    PtyOptions o;
    o.env = {"TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin", "HOME=" + dir.path()};
    o.rows = rows;
    o.cols = cols;
    if (m == Multiplexer::GnuScreen) {
        // sh -c takes the input file as $0; the sleep keeps the window, and what it shows, open
        // for the test.
        o.argv = {"/bin/sh", "-c", "cat \"$0\"; sleep 60", input};
        screen_ = std::make_unique<GnuScreen>(dir, o);
        return;
    }
    // The pane prints the bytes before a client attaches, so the client's
    // screen is what tmux keeps of them (its own capture leaves out erased
    // cells past the last written one). No status line; the outer terminal
    // takes RGB colours as they are.
    const std::string socket = dir.path() + "/" + name + ".sock";
    // Set before the server starts, so if anything below throws, this member's destructor still
    // kills the server.
    tmux_server_.socket = socket;
    const std::string conf = dir.path() + "/tmux.conf";
    std::ofstream(conf) << "set -g status off\nset -as terminal-features ',xterm-256color:RGB'\n";
    // The pane signals "shown" after printing; the second run_to_end blocks on that channel, so
    // the client attaches only once the bytes are in the pane.
    const std::string pane = "cat '" + input + "'; tmux -S '" + socket + "' wait-for -S shown; sleep 60";
    if (run_to_end({"tmux", "-u", "-S", socket, "-f", conf, "new-session", "-d", "-x", std::to_string(cols), "-y",
                    std::to_string(rows), pane}) != 0 ||
        run_to_end({"tmux", "-S", socket, "wait-for", "shown"}) != 0)
        throw std::runtime_error("tmux did not start its pane");
    o.argv = {"/usr/bin/tmux", "-u", "-S", socket, "attach"};
    tmux_client_ = std::make_unique<PtyProcess>(o);
}

PrintedIn::~PrintedIn() = default;

// The socket stays empty on the screen path, where GnuScreen ends its own server.
PrintedIn::TmuxServer::~TmuxServer() {
    if (!socket.empty()) run_to_end({"tmux", "-S", socket, "kill-server"});
}

}  // namespace halvorn::testing
