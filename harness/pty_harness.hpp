#pragma once
// Runs a program in a fresh pseudo-terminal and reads its screen through libvterm.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "harness/vterm_screen.hpp"

namespace halvorn::testing {

using namespace std::chrono_literals;

struct PtyOptions {
    std::vector<std::string> argv;  // argv[0] is the program path
    std::vector<std::string> env;   // the complete environment, "KEY=VALUE"
    std::string cwd;                // empty: inherit
    int rows = 20;
    int cols = 100;
    // When false the child gets a new session but the pty does not become its
    // controlling terminal, so closing the master causes EIO reads, no SIGHUP.
    bool controlling_tty = true;
    // When false the child's standard input is /dev/null instead of the pty.
    bool stdin_is_pty = true;
    // When true and the test runs as root, the child gives up root (see
    // unprivileged.hpp) once the pty is open, before it changes directory.
    bool unprivileged = false;
    // When true the open file description of the pty that the child's
    // standard streams share is non-blocking before the program starts, as a
    // shell or an earlier program may leave it.
    bool nonblocking = false;
};

class PtyProcess {
public:
    explicit PtyProcess(const PtyOptions& options);  // starts the child; throws on setup failure
    ~PtyProcess();                                   // kills the child if still running
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    pid_t pid() const;
    int master_fd() const;

    void send(std::string_view bytes);
    // Reads whatever output arrives into the log and the screen, until `done`
    // holds or `timeout` passes; returns whether `done` held. `done` is
    // checked on every output and at least every 10 ms.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms);
    bool wait_for_output(std::string_view bytes, std::chrono::milliseconds timeout = 5000ms);
    bool wait_for_screen_text(std::string_view text, std::chrono::milliseconds timeout = 5000ms);
    // Number of completed frames seen (each frame ends with "\033[?25l").
    std::size_t frames() const;
    bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout = 5000ms);

    // The user moves the mouse over the window to a cell (0-based): the
    // terminal types a report when the program has motion reports on.
    // Returns the bytes it typed (none when reporting is off).
    std::string move_mouse(int row, int col);

    // Sets the pty window size (the kernel signals the child) and resizes the screen.
    void resize(int rows, int cols);
    void close_master();

    // All bytes the child wrote to the pty so far.
    const std::string& output() const;
    VtermScreen& screen();

    // Waits for the child to end, still reading its output; returns the raw wait
    // status, or -1 on time-out.
    int wait_exit(std::chrono::milliseconds timeout = 5000ms);
    // The terminal attributes currently in force on the pty.
    struct termios_snapshot {
        bool echo;
        bool canonical;
        bool signals;
    };
    termios_snapshot attributes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The path of the built program, from HALVORN_BIN.
std::string halvorn_binary();

// A scratch folder removed (without following links) when it goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Creates a file with `content` at `relative` (parents created).
    void write_file(const std::string& relative, std::string_view content) const;
    void make_dir(const std::string& relative) const;
    void symlink(const std::string& target, const std::string& relative) const;

private:
    std::string path_;
};

}  // namespace halvorn::testing
