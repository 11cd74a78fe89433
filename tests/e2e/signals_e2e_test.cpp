// The real program in a pseudo-terminal, ended or stopped by signals sent from
// outside: the user's terminal must be usable afterwards every time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "harness/pty_harness.hpp"
#include "support/param_name.hpp"
#include "support/program_options.hpp"
#include "support/screen_rows.hpp"

namespace {

using namespace halvorn::testing;
using Clock = std::chrono::steady_clock;

constexpr std::string_view restore_sequence =
    "\033[?1049l\033[?1006l\033[?1015l\033[?1003l\033[?1002l\033[?1000l\033[?25h";
constexpr std::string_view reenter_sequence =
    "\033[?1049h\033[?1000h\033[?1002h\033[?1003h\033[?1015h\033[?1006h";
constexpr std::string_view mouse_on = "\033[?1000h\033[?1002h\033[?1003h\033[?1015h\033[?1006h";
constexpr std::string_view mouse_off = "\033[?1006l\033[?1015l\033[?1003l\033[?1002l\033[?1000l";

// ---------------------------------------------------------------------------
// A job-control parent. Linux drops the stop of SIGTSTP (its default action)
// for a process in an orphaned process group, and a program started straight
// under the test is exactly that: a session leader whose parent is outside
// its session. A shell avoids this by starting each job in its own group
// under itself. This test binary, re-run as the pty's session leader, does
// the same: it starts the program in a new foreground process group and
// reports the program's pid, then every wait status (stops and continues
// included), as ints through a pipe the test reads.
constexpr const char* job_report_env = "HALVORN_TEST_JOB_REPORT_FD";
constexpr const char* job_program_env = "HALVORN_TEST_JOB_PROGRAM";
// Set: the program starts with these signals blocked, as a launcher or a
// service manager may hand them on through exec.
constexpr const char* job_block_env = "HALVORN_TEST_JOB_BLOCK";
constexpr int blocked_at_start[] = {SIGWINCH, SIGTERM, SIGHUP, SIGINT, SIGTSTP, SIGCONT};

void report(int fd, int value) {
    ssize_t n;
    do {
        n = ::write(fd, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
}

[[noreturn]] void run_job_parent(int report_fd, std::string program) {
    const bool block = std::getenv(job_block_env) != nullptr;
    ::unsetenv(job_report_env);
    ::unsetenv(job_program_env);
    ::unsetenv(job_block_env);
    ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
    // Handing the terminal to a group that is not yet in the foreground.
    ::signal(SIGTTOU, SIG_IGN);
    const pid_t child = ::fork();
    if (child < 0) ::_exit(126);
    if (child == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(STDIN_FILENO, ::getpid());
        ::signal(SIGTTOU, SIG_DFL);
        if (block) {
            sigset_t set;
            sigemptyset(&set);
            for (const int signo : blocked_at_start) sigaddset(&set, signo);
            if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) ::_exit(126);
        }
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Both sides set the group and the foreground, whichever runs first.
    ::setpgid(child, child);
    ::tcsetpgrp(STDIN_FILENO, child);
    report(report_fd, child);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(child, &status, WUNTRACED | WCONTINUED);
        if (r < 0) {
            if (errno == EINTR) continue;
            ::_exit(125);
        }
        report(report_fd, status);
        if (WIFEXITED(status) || WIFSIGNALED(status)) ::_exit(0);
    }
}

// Runs before gtest's main when this binary is started as the job parent.
[[maybe_unused]] const bool job_parent_started = [] {
    const char* fd_text = std::getenv(job_report_env);
    const char* program = std::getenv(job_program_env);
    if (fd_text == nullptr || program == nullptr) return false;
    run_job_parent(std::atoi(fd_text), program);
}();

// ---------------------------------------------------------------------------

// For every mouse mode the program turns on, the last word on it in `out` is "off".
void expect_mouse_off(const std::string& out) {
    const std::size_t last_on = out.rfind(mouse_on);
    ASSERT_NE(last_on, std::string::npos) << "mouse reporting was never on";
    const std::size_t last_off = out.rfind(mouse_off);
    ASSERT_NE(last_off, std::string::npos) << "mouse reporting was never turned off";
    EXPECT_GT(last_off, last_on);
    for (const char* mode : {"1000", "1002", "1003", "1015", "1006"}) {
        const std::string on = std::string("\033[?") + mode + "h";
        const std::string off = std::string("\033[?") + mode + "l";
        const std::size_t on_at = out.rfind(on);
        const std::size_t off_at = out.rfind(off);
        ASSERT_NE(off_at, std::string::npos) << mode;
        EXPECT_GT(off_at, on_at) << mode;
    }
}

void expect_raw(PtyProcess& pty) {
    const auto attrs = pty.attributes();
    EXPECT_FALSE(attrs.echo);
    EXPECT_FALSE(attrs.canonical);
    EXPECT_FALSE(attrs.signals);
    EXPECT_TRUE(pty.screen().alt_screen());
    EXPECT_FALSE(pty.screen().cursor_visible());
}

// The state a shell prompt needs: cooked attributes, normal screen, a cursor.
void expect_restored(PtyProcess& pty) {
    const auto attrs = pty.attributes();
    EXPECT_TRUE(attrs.echo);
    EXPECT_TRUE(attrs.canonical);
    EXPECT_TRUE(attrs.signals);
    EXPECT_FALSE(pty.screen().alt_screen());
    EXPECT_TRUE(pty.screen().cursor_visible());
    EXPECT_TRUE(pty.output().ends_with(restore_sequence)) << ::testing::PrintToString(pty.output().substr(
        pty.output().size() > 120 ? pty.output().size() - 120 : 0));
    expect_mouse_off(pty.output());
}

class SignalTest : public ::testing::Test {
protected:
    TempDir home;
    std::unique_ptr<PtyProcess> pty;

    void SetUp() override {
        // The SIGQUIT case may dump core; nobody wants the file.
        struct rlimit no_core {};
        ::getrlimit(RLIMIT_CORE, &no_core);
        no_core.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &no_core);
        home.make_dir(".config/hypr");
    }

    // `tools` (when not empty) goes in front of the search path.
    PtyOptions options(std::vector<std::string> argv, std::vector<std::string> extra_env = {},
                       const std::string& tools = {}) const {
        PtyOptions o = program_options(program_env(home.path(), tools));
        o.argv = std::move(argv);
        o.env.insert(o.env.end(), extra_env.begin(), extra_env.end());
        o.cwd = home.path();
        return o;
    }

    std::string row(int r) { return pty->screen().row_text(r); }
};

// ---------------------------------------------------------------------------
// Signals that end the program.

struct FatalCase {
    int signo;
    const char* name;
    // The program is started by a shell that ignores SIGHUP and SIGINT first
    // (as nohup or trap '' HUP INT do); those two must then pass it by.
    bool started_ignoring_hup_int = false;
};
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalSignal : public SignalTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalSignal, EndsByTheSameSignalWithTheTerminalRestored) {
    const int signo = GetParam().signo;
    const bool ignoring = GetParam().started_ignoring_hup_int;
    pty = std::make_unique<PtyProcess>(options(
        ignoring ? std::vector<std::string>{"/bin/sh", "-c", "trap '' HUP INT; exec \"$0\"", halvorn_binary()}
                 : std::vector<std::string>{halvorn_binary()}));
    ASSERT_TRUE(pty->wait_for_frames(1)) << pty->output();
    expect_raw(*pty);  // so the checks below see a change, not the start state

    ASSERT_EQ(::kill(pty->pid(), signo), 0);
    if (ignoring && (signo == SIGHUP || signo == SIGINT)) {
        // A key sent after the signal is acted on: the signal did not end it.
        pty->send("\033[B");
        ASSERT_TRUE(pty->pump_until([&] { return row(2).rfind("│>> ", 0) == 0; })) << pty->screen().text();
        expect_raw(*pty);
        pty->send("q");
        const int status = pty->wait_exit();
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        expect_restored(*pty);
        return;
    }
    const int status = pty->wait_exit();
    ASSERT_NE(status, -1) << "still running after " << GetParam().name;
    ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
    EXPECT_EQ(WTERMSIG(status), signo);  // SIGQUIT may add a core dump: not looked at
    expect_restored(*pty);
}

INSTANTIATE_TEST_SUITE_P(FromOutside, FatalSignal,
                         ::testing::Values(FatalCase{SIGTERM, "SIGTERM"}, FatalCase{SIGHUP, "SIGHUP"},
                                           FatalCase{SIGINT, "SIGINT"}, FatalCase{SIGQUIT, "SIGQUIT"},
                                           FatalCase{SIGHUP, "SIGHUP_IgnoredAtStart", true},
                                           FatalCase{SIGTERM, "SIGTERM_WhileHupAndIntIgnored", true}),
                         NameField{});

// ---------------------------------------------------------------------------
// A size no frame can hold (stty rows 65535 cols 65535) arrives by SIGWINCH
// while the program waits: an internal fault, with the terminal given back.

// The attributes a pty has before anyone changes them: what the program found.
termios fresh_pty_attributes() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (master < 0) return t;
    if (::tcgetattr(master, &t) != 0) t = termios{};
    ::close(master);
    return t;
}

TEST_F(SignalTest, ASizeNoFrameCanHoldIsAFaultWithTheTerminalRestored) {
    const termios before = fresh_pty_attributes();
    ASSERT_NE(before.c_lflag, 0u);
    pty = std::make_unique<PtyProcess>(options({halvorn_binary()}));
    ASSERT_TRUE(pty->wait_for_frames(1)) << pty->output();
    expect_raw(*pty);

    // Straight on the pty: the emulator keeps its size, only the program is told.
    winsize huge{};
    huge.ws_row = 65535;
    huge.ws_col = 65535;
    ASSERT_EQ(::ioctl(pty->master_fd(), TIOCSWINSZ, &huge), 0);
    const int status = pty->wait_exit();
    ASSERT_NE(status, -1) << "still running";
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 101);

    termios after{};
    ASSERT_EQ(::tcgetattr(pty->master_fd(), &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    EXPECT_FALSE(pty->screen().alt_screen());
    EXPECT_TRUE(pty->screen().cursor_visible());
    expect_mouse_off(pty->output());
    // Restored first, then the report (the line discipline adds the CRs again).
    const std::string& out = pty->output();
    const std::size_t restored = out.rfind(restore_sequence);
    ASSERT_NE(restored, std::string::npos);
    EXPECT_EQ(out.substr(restored + restore_sequence.size()),
              "halvorn: internal fault\r\nno frame for a terminal of 65535x65535 cells: at most 2000000\r\n");
}

// ---------------------------------------------------------------------------
// SIGTSTP: stop with the terminal restored, come back whole on SIGCONT.

class StopAndContinue : public SignalTest {
protected:
    int report_read = -1;
    std::string report_bytes;
    pid_t program = -1;
    bool program_ended = false;

    void TearDown() override {
        // The program is the job parent's child, in a group of its own with
        // its tools: make sure none of them outlives the test.
        if (program > 0 && !program_ended) {
            ::kill(-program, SIGKILL);
            ::kill(program, SIGKILL);
        }
        if (pty) pty->wait_exit();
        if (report_read >= 0) ::close(report_read);
    }

    // Starts the program under the job parent and waits for its first frame.
    // `tools` goes in front of the search path; `blocked`: with the signals
    // of blocked_at_start blocked.
    void start(const std::string& tools = "", bool blocked = false) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        report_read = fds[0];
        ASSERT_EQ(::fcntl(report_read, F_SETFL, O_NONBLOCK), 0);
        // The write end must survive into the job parent.
        ASSERT_EQ(::fcntl(fds[1], F_SETFD, 0), 0);
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        std::vector<std::string> env = {std::string(job_report_env) + "=" + std::to_string(fds[1]),
                                        std::string(job_program_env) + "=" + halvorn_binary()};
        if (blocked) env.push_back(std::string(job_block_env) + "=1");
        PtyOptions o = options({std::string(self, static_cast<std::size_t>(n))}, env, tools);
        pty = std::make_unique<PtyProcess>(o);
        ::close(fds[1]);
        const std::optional<int> pid = next_report();
        ASSERT_TRUE(pid.has_value()) << "the job parent did not start the program";
        program = *pid;
        ASSERT_TRUE(pty->wait_for_frames(1)) << pty->output();
    }

    // The next int from the job parent, reading the program's output meanwhile.
    std::optional<int> next_report(std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            char buf[64];
            ssize_t n;
            while ((n = ::read(report_read, buf, sizeof buf)) > 0) report_bytes.append(buf, static_cast<std::size_t>(n));
            pty->pump_until([] { return true; }, 0ms);  // takes in what is there
            if (report_bytes.size() >= sizeof(int)) {
                int value;
                std::memcpy(&value, report_bytes.data(), sizeof value);
                report_bytes.erase(0, sizeof value);
                return value;
            }
            if (n == 0) return std::nullopt;  // the job parent is gone
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd fds[2] = {{report_read, POLLIN, 0}, {pty->master_fd(), POLLIN, 0}};
            ::poll(fds, 2, static_cast<int>(left));
        }
    }

    // `q` ends the program with status 0.
    void expect_quits_cleanly() {
        pty->send("q");
        const std::optional<int> status = next_report();
        ASSERT_TRUE(status.has_value()) << "no end reported after q";
        ASSERT_TRUE(WIFEXITED(*status)) << status_text(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        program_ended = true;
    }

    std::string status_text(int status) {
        if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status)) return std::string("killed by ") + ::strsignal(WTERMSIG(status));
        if (WIFSTOPPED(status)) return std::string("stopped by ") + ::strsignal(WSTOPSIG(status));
        if (WIFCONTINUED(status)) return "continued";
        return "status " + std::to_string(status);
    }
};

TEST_F(StopAndContinue, RestoresWhileStoppedAndRepaintsEverythingOnContinuing) {
    start();
    // A non-default state, so a repaint from scratch is visible as such.
    pty->send("\033[B");
    ASSERT_TRUE(pty->wait_for_frames(2));
    pty->send(" ");
    ASSERT_TRUE(pty->wait_for_frames(3));
    expect_raw(*pty);
    const std::string running_screen = pty->screen().text();
    const std::string top = "┌" + std::string(help_title);
    ASSERT_EQ(row(0), box_top(help_title, 100));
    ASSERT_NE(row(2).find(">> [ ]"), std::string::npos) << row(2);

    // Twice: the handler must still be there after the first round.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(::kill(program, SIGTSTP), 0);
        std::optional<int> status = next_report();
        ASSERT_TRUE(status.has_value()) << "no stop reported";
        ASSERT_TRUE(WIFSTOPPED(*status)) << status_text(*status);
        EXPECT_EQ(WSTOPSIG(*status), SIGTSTP);
        // Written before the stop, but may still be in flight in the pty.
        ASSERT_TRUE(pty->pump_until([&] { return pty->output().ends_with(restore_sequence); }));
        expect_restored(*pty);

        const std::size_t mark = pty->output().size();
        const std::size_t frames = pty->frames();
        ASSERT_EQ(::kill(program, SIGCONT), 0);
        status = next_report();
        ASSERT_TRUE(status.has_value()) << "no continue reported";
        EXPECT_TRUE(WIFCONTINUED(*status)) << status_text(*status);
        // Continuing wakes the event read: the repaint needs no key.
        ASSERT_TRUE(pty->wait_for_frames(frames + 1)) << ::testing::PrintToString(pty->output().substr(mark));
        expect_raw(*pty);
        const std::string after = pty->output().substr(mark);
        ASSERT_EQ(after.rfind(reenter_sequence, 0), 0u) << ::testing::PrintToString(after.substr(0, 80));
        const std::string frame = after.substr(reenter_sequence.size());
        EXPECT_EQ(frame.rfind("\033[2J", 0), 0u) << "the frame after continuing starts by erasing: "
                                                 << ::testing::PrintToString(frame.substr(0, 40));
        // Every row is in the bytes again, not only what changed.
        EXPECT_NE(frame.find(top), std::string::npos);
        EXPECT_NE(frame.find(">> [ ]"), std::string::npos);
        EXPECT_NE(frame.find(box_bottom(100)), std::string::npos);
        EXPECT_EQ(pty->screen().text(), running_screen);
    }

    // Still working: keys act, and q ends it cleanly.
    const std::size_t frames = pty->frames();
    pty->send("\033[A");
    ASSERT_TRUE(pty->wait_for_frames(frames + 1));
    EXPECT_EQ(row(1).rfind("│>> [X]", 0), 0u) << row(1);
    expect_quits_cleanly();
    if (HasFatalFailure()) return;
    const int parent = pty->wait_exit();
    ASSERT_TRUE(WIFEXITED(parent) && WEXITSTATUS(parent) == 0) << parent;
    expect_restored(*pty);
}

// Started with the signals it relies on blocked (the mask survives exec):
// a resize is drawn at once, a stop and `fg` bring the list back, and a
// signal from outside ends it with the terminal put back.
class BlockedAtStart : public StopAndContinue, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(BlockedAtStart, ResizesStopsAndEndsAsUsual) {
    start("", true);
    std::size_t frames = pty->frames();
    pty->resize(15, 80);
    ASSERT_TRUE(pty->wait_for_frames(frames + 1, 2000ms)) << "no frame after the resize";
    ASSERT_TRUE(pty->pump_until([&] { return row(0) == box_top(help_title, 80) && row(14) == box_bottom(80); }))
        << pty->screen().text();

    ASSERT_EQ(::kill(program, SIGTSTP), 0);
    std::optional<int> status = next_report(2000ms);
    ASSERT_TRUE(status.has_value()) << "no stop reported";
    ASSERT_TRUE(WIFSTOPPED(*status)) << status_text(*status);
    ASSERT_TRUE(pty->pump_until([&] { return pty->output().ends_with(restore_sequence); }));
    expect_restored(*pty);

    frames = pty->frames();
    ASSERT_EQ(::kill(program, SIGCONT), 0);
    status = next_report(2000ms);
    ASSERT_TRUE(status.has_value()) << "no continue reported";
    EXPECT_TRUE(WIFCONTINUED(*status)) << status_text(*status);
    ASSERT_TRUE(pty->wait_for_frames(frames + 1, 2000ms)) << "no list after the continue";
    expect_raw(*pty);
    EXPECT_EQ(row(0), box_top(help_title, 80));

    ASSERT_EQ(::kill(program, GetParam().signo), 0);
    status = next_report(2000ms);
    ASSERT_TRUE(status.has_value()) << "still running after " << GetParam().name;
    ASSERT_TRUE(WIFSIGNALED(*status)) << status_text(*status);
    EXPECT_EQ(WTERMSIG(*status), GetParam().signo);
    program_ended = true;
    ASSERT_TRUE(pty->pump_until([&] { return pty->output().ends_with(restore_sequence); }));
    expect_restored(*pty);
}

INSTANTIATE_TEST_SUITE_P(MaskInherited, BlockedAtStart,
                         ::testing::Values(FatalCase{SIGTERM, "SIGTERM"}, FatalCase{SIGHUP, "SIGHUP"},
                                           FatalCase{SIGINT, "SIGINT"}),
                         NameField{});

// Started by a terminal window, the program leads a session of its own
// (the harness's setsid before exec): its process group is orphaned, and
// Linux drops a stop by SIGTSTP's default action there. No continue follows,
// so the stop handler itself must take the terminal back: the list is there
// again at once, in raw mode, and keys act.
TEST_F(SignalTest, AStopDroppedForASessionLeaderBringsTheListBackAtOnce) {
    pty = std::make_unique<PtyProcess>(options({halvorn_binary()}));
    ASSERT_TRUE(pty->wait_for_frames(1)) << pty->output();
    // A non-default state, so that the list after the stop is seen to be this one.
    pty->send("\033[B");
    ASSERT_TRUE(pty->wait_for_frames(2));
    const std::string running_screen = pty->screen().text();
    const std::size_t mark = pty->output().size();
    const std::size_t frames = pty->frames();

    ASSERT_EQ(::kill(pty->pid(), SIGTSTP), 0);
    const bool repainted = pty->wait_for_frames(frames + 1);
    expect_raw(*pty);
    ASSERT_TRUE(repainted) << "no list after the stop: "
                           << ::testing::PrintToString(pty->output().substr(mark));
    const std::string after = pty->output().substr(mark);
    const std::size_t given_back = after.find(restore_sequence);
    EXPECT_NE(given_back, std::string::npos) << "the terminal was never given back";
    EXPECT_NE(after.find(reenter_sequence, given_back), std::string::npos) << ::testing::PrintToString(after);
    EXPECT_EQ(pty->screen().text(), running_screen);

    pty->send("\033[A");
    ASSERT_TRUE(pty->wait_for_frames(pty->frames() + 1));
    EXPECT_EQ(row(1).rfind("│>> [X]", 0), 0u) << row(1);
    pty->send("q");
    const int status = pty->wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_restored(*pty);
}

// Tools for a run whose cp first asks for a line on the terminal, as rclone
// asks for a password: line input, echo, signal characters, a carriage return
// read as the end of the line. The line goes to "cp.line" beside the tools.
void write_prompting_tools(const TempDir& tools) {
    tools.write_file("cp", "#!/bin/sh\nstty icanon isig echo icrnl\nprintf 'Passwort: '\nIFS= read -r line\n"
                           "printf '%s' \"$line\" > \"$0.line\"\nexec /usr/bin/cp \"$@\"\n");
    tools.write_file("rclone", "#!/bin/sh\nexit 0\n");
    tools.write_file("notify-send", "#!/bin/sh\nexit 0\n");
    for (const char* name : {"cp", "rclone", "notify-send"})
        ASSERT_EQ(::chmod((tools.path() + "/" + name).c_str(), 0755), 0) << name;
}

std::string file_text(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Ctrl+Z at a tool's prompt stops the whole job; `fg` continues it. The tool
// still reads its line in the modes it set, so those must be in force again
// after the continue, not raw mode: else Enter never ends the line.
TEST_F(StopAndContinue, AStopAtAToolsPromptGivesTheToolItsModesBack) {
    // The one source is the fixture's hypr folder.
    TempDir tools;
    ASSERT_NO_FATAL_FAILURE(write_prompting_tools(tools));
    start(tools.path());
    pty->send("b");
    ASSERT_TRUE(pty->wait_for_output("Passwort: ")) << pty->output();

    pty->send("\x1a");
    std::optional<int> status = next_report();
    ASSERT_TRUE(status.has_value()) << "no stop reported";
    ASSERT_TRUE(WIFSTOPPED(*status)) << status_text(*status);
    ASSERT_TRUE(pty->pump_until([&] { return pty->output().ends_with(restore_sequence); }));
    // While stopped the user's shell has the terminal as it was before.
    const auto stopped = pty->attributes();
    EXPECT_TRUE(stopped.echo && stopped.canonical && stopped.signals);

    // `fg`: the whole group goes on.
    ASSERT_EQ(::kill(-program, SIGCONT), 0);
    status = next_report();
    ASSERT_TRUE(status.has_value()) << "no continue reported";
    EXPECT_TRUE(WIFCONTINUED(*status)) << status_text(*status);
    // The program is done with the continue once output processing is off
    // again (the user's attributes have it, raw mode and the tool's do not).
    // Nothing may be written then, so the attributes are looked at every 10 ms.
    const auto output_processing_off = [&] {
        termios now{};
        return ::tcgetattr(pty->master_fd(), &now) == 0 && (now.c_oflag & OPOST) == 0;
    };
    for (const auto deadline = Clock::now() + 5s; !output_processing_off() && Clock::now() < deadline;)
        pty->pump_until([] { return false; }, 10ms);
    ASSERT_TRUE(output_processing_off());
    const auto continued = pty->attributes();
    EXPECT_TRUE(continued.echo && continued.canonical && continued.signals) << "the tool's modes are gone";

    pty->send("geheim\r");
    const std::string success = "Erfolg! 1 Objekte gepackt & hochgeladen.";
    // The whole outcome frame, which ends by hiding the cursor.
    ASSERT_TRUE(pty->pump_until(
        [&] { return row(0).find(success) != std::string::npos && pty->output().ends_with("\033[?25l"); }, 20000ms))
        << pty->screen().text();
    std::ifstream line_file(tools.path() + "/cp.line");
    std::stringstream line;
    line << line_file.rdbuf();
    EXPECT_EQ(line.str(), "geheim");
    expect_raw(*pty);

    expect_quits_cleanly();
}

// Ctrl+Z while a tool that never touches the modes has the terminal (a cp
// on a hung mount, an rclone retrying a remote that stopped answering)
// stops the whole job, and `fg` gives the tool its attributes back, the
// signal characters among them: a Ctrl+C then still ends the tool.
TEST_F(StopAndContinue, CtrlZWhileAToolRunsStopsTheJobAndFgKeepsCtrlCWorking) {
    TempDir tools;
    tools.write_file("cp", "#!/bin/sh\nprintf '\\033]5379;halvorn-test-cp\\007'\nexec /bin/sleep 20\n");
    tools.write_file("rclone", "#!/bin/sh\nexit 0\n");
    tools.write_file("notify-send", "#!/bin/sh\nexit 0\n");
    for (const char* name : {"cp", "rclone", "notify-send"})
        ASSERT_EQ(::chmod((tools.path() + "/" + name).c_str(), 0755), 0) << name;
    start(tools.path());
    pty->send("b");
    ASSERT_TRUE(pty->wait_for_output("\033]5379;halvorn-test-cp\007")) << pty->output();

    pty->send("\x1a");
    std::optional<int> status = next_report(2000ms);
    ASSERT_TRUE(status.has_value()) << "Ctrl+Z stopped nothing";
    ASSERT_TRUE(WIFSTOPPED(*status)) << status_text(*status);
    ASSERT_TRUE(pty->pump_until([&] { return pty->output().ends_with(restore_sequence); }));
    const auto stopped = pty->attributes();
    EXPECT_TRUE(stopped.echo && stopped.canonical && stopped.signals);

    ASSERT_EQ(::kill(-program, SIGCONT), 0);
    status = next_report(2000ms);
    ASSERT_TRUE(status.has_value()) << "no continue reported";
    EXPECT_TRUE(WIFCONTINUED(*status)) << status_text(*status);
    // The tool's attributes: raw, but with the signal characters.
    ASSERT_TRUE(pty->pump_until([&] {
        const auto now = pty->attributes();
        return now.signals && !now.echo && !now.canonical;
    }, 2000ms)) << "the tool's modes are not back";

    pty->send("\x03");
    const std::string failed = "Fehler beim Kopieren/Packen!";
    ASSERT_TRUE(pty->pump_until(
        [&] { return row(0).find(failed) != std::string::npos && pty->output().ends_with("\033[?25l"); }, 5000ms))
        << pty->screen().text();
    expect_raw(*pty);

    expect_quits_cleanly();
}

// ---------------------------------------------------------------------------
// Started by a shell that does not exec it (`sh -c 'halvorn; …'`, a launcher
// script) under an interactive shell with job control. The wrapper is the
// first process of the job and the one the shell waits for: when it stops
// before the program, the shell takes the terminal back while the program
// has yet to handle its own stop, so the program meets the terminal in the
// background. `fg` must bring it back every time.

// The state letter of a process (R, S, T, ...), or 0 once it is gone.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const std::size_t name_end = line.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= line.size() ? 0 : line[name_end + 2];
}

// Whether every process of the group is stopped (a process that is still on
// its way to the stop may yet read what is typed to the shell).
bool group_stopped(pid_t group) {
    bool any = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const std::size_t name_end = line.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream fields(line.substr(name_end + 2));
        char state = 0;
        long parent = 0;
        long pgrp = 0;
        if (!(fields >> state >> parent >> pgrp) || pgrp != group) continue;
        if (state != 'T') return false;
        any = true;
    }
    return any;
}

// How often the process left the processor: it grows only while the process runs.
long context_switches(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
            total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

struct WrapperCase {
    const char* name;
    bool at_a_tools_prompt;  // the job stops while cp asks for a line
    bool bg_first;           // `bg` before `fg`: continued without the terminal
};
void PrintTo(const WrapperCase& c, std::ostream* os) { *os << c.name; }

class WrapperShell : public SignalTest, public ::testing::WithParamInterface<WrapperCase> {
protected:
    TempDir scratch;
    pid_t job = -1;  // the process group of the wrapper, the program and its tool
    bool job_ended = false;

    void TearDown() override {
        // The shell's jobs are not in its own process group: the pty's clean-up misses them.
        if (job > 0 && !job_ended) ::kill(-job, SIGKILL);
    }

    pid_t terminal_owner() { return ::tcgetpgrp(pty->master_fd()); }
};

TEST_P(WrapperShell, StoppedAfterItsWrapperComesBackOnFg) {
    const WrapperCase& c = GetParam();
    TempDir tools;
    if (c.at_a_tools_prompt) {
        ASSERT_NO_FATAL_FAILURE(write_prompting_tools(tools));
    }
    const PtyOptions o = options({"/bin/bash", "--norc", "--noprofile", "-i"}, {"PS1=shell> ", "HISTFILE=/dev/null"},
                                 c.at_a_tools_prompt ? tools.path() : std::string());
    pty = std::make_unique<PtyProcess>(o);
    ASSERT_TRUE(pty->wait_for_screen_text("shell> ")) << pty->screen().text();

    const std::string pid_file = scratch.path() + "/wrapper.pid";
    pty->send("sh -c 'echo $$ >\"$1\"; \"$0\"; echo \"exit=$?.\"' '" + halvorn_binary() + "' '" + pid_file + "'\r");
    const auto list_shown = [&] { return pty->screen().alt_screen() && row(0) == box_top(help_title, 100); };
    ASSERT_TRUE(pty->pump_until(list_shown)) << pty->screen().text();
    pid_t wrapper = -1;
    std::ifstream(pid_file) >> wrapper;
    ASSERT_GT(wrapper, 0);
    job = ::getpgid(wrapper);
    ASSERT_EQ(job, wrapper) << "the shell makes the wrapper the leader of its job";
    pid_t program = -1;
    std::ifstream("/proc/" + std::to_string(wrapper) + "/task/" + std::to_string(wrapper) + "/children") >> program;
    ASSERT_GT(program, 0);
    if (c.at_a_tools_prompt) {
        pty->send("b");
        ASSERT_TRUE(pty->wait_for_output("Passwort: ")) << pty->output();
    }

    // The wrapper stops first, and the shell takes the terminal; then the
    // rest of the job stops: the program and, at the prompt, its tool.
    ASSERT_EQ(::kill(wrapper, SIGTSTP), 0);
    ASSERT_TRUE(pty->pump_until([&] { return terminal_owner() == pty->pid(); })) << "the shell kept the job";
    ASSERT_EQ(::kill(-job, SIGTSTP), 0);
    ASSERT_TRUE(pty->pump_until([&] { return group_stopped(job); }));
    // The screen is the user's meanwhile.
    EXPECT_TRUE(pty->pump_until([&] { return !pty->screen().alt_screen() && pty->screen().cursor_visible(); }))
        << pty->screen().text();
    expect_mouse_off(pty->output());

    if (c.bg_first) {
        // Continued in the background, the program changes nothing and stops
        // the job again, as any job that needs its terminal is stopped.
        const std::size_t mark = pty->output().size();
        const long switches = context_switches(program);
        pty->send("bg\r");
        ASSERT_TRUE(pty->pump_until([&] { return context_switches(program) > switches && group_stopped(job); }))
            << "state " << process_state(program);
        // Once the shell knows, `fg` continues the job instead of waiting for a running one.
        pty->send("jobs -s\r");
        ASSERT_TRUE(pty->pump_until([&] {
            const std::size_t asked = pty->output().rfind("jobs -s");
            return asked != std::string::npos && pty->output().find("Stopped", asked) != std::string::npos;
        })) << pty->screen().text();
        const std::string meanwhile = pty->output().substr(mark);
        EXPECT_EQ(meanwhile.find(reenter_sequence.substr(0, 8)), std::string::npos) << ::testing::PrintToString(meanwhile);
        EXPECT_EQ(meanwhile.find("\033[?25l"), std::string::npos) << ::testing::PrintToString(meanwhile);
        EXPECT_FALSE(pty->screen().alt_screen());
    }

    pty->send("fg\r");
    if (c.at_a_tools_prompt) {
        // The tool goes on reading its line, now in the foreground.
        ASSERT_TRUE(pty->pump_until([&] { return terminal_owner() == job; }))
            << pty->screen().text() << "\nstates " << process_state(wrapper) << process_state(program);
        pty->send("geheim\r");
        const std::string success = "Erfolg! 1 Objekte gepackt & hochgeladen.";
        ASSERT_TRUE(pty->pump_until(
            [&] { return row(0).find(success) != std::string::npos && pty->output().ends_with("\033[?25l"); },
            20000ms))
            << pty->screen().text();
        EXPECT_EQ(file_text(tools.path() + "/cp.line"), "geheim");
    } else {
        ASSERT_TRUE(pty->pump_until(list_shown)) << pty->screen().text();
    }
    expect_raw(*pty);
    // Keys act again.
    pty->send("\033[B");
    ASSERT_TRUE(pty->pump_until([&] { return row(2).rfind("│>> ", 0) == 0; })) << pty->screen().text();

    pty->send("q");
    // The wrapper tells how the program ended, and the shell prompts again.
    const auto ended = [&] {
        for (int r = 0; r + 1 < 20; ++r)
            if (row(r).rfind("exit=", 0) == 0 && row(r + 1).rfind("shell> ", 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(pty->pump_until(ended)) << pty->screen().text();
    EXPECT_NE(pty->screen().text().find("exit=0."), std::string::npos) << pty->screen().text();
    job_ended = true;
    EXPECT_FALSE(pty->screen().alt_screen());
    EXPECT_TRUE(pty->screen().cursor_visible());
    expect_mouse_off(pty->output());
}

INSTANTIATE_TEST_SUITE_P(JobControl, WrapperShell,
                         ::testing::Values(WrapperCase{"AtTheList", false, false},
                                           WrapperCase{"AtAToolsPrompt", true, false},
                                           WrapperCase{"ContinuedInTheBackgroundFirst", false, true}),
                         NameField{});

// ---------------------------------------------------------------------------
// A reader that went away: SIGPIPE is ignored, so the first write fails with
// EPIPE and takes the error path. Here standard output is a pipe whose reader
// is gone before the program starts, standard input the terminal: the start
// sequences never leave, no frame hid the cursor, and there is no failure to
// show the cursor to report.

TEST_F(SignalTest, AClosedPipeAsStandardOutputReportsOnlyTheError) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // not close-on-exec: the write end is the program's standard output
    ::close(fds[0]);
    const std::string write_end = std::to_string(fds[1]);
    const std::string errors = home.path() + "/stderr";
    pty = std::make_unique<PtyProcess>(options(
        {"/bin/bash", "-c", "exec \"$0\" >&" + write_end + " " + write_end + ">&- 2>\"$1\"", halvorn_binary(), errors}));
    ::close(fds[1]);
    const int status = pty->wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(file_text(errors), "Error: Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" }\n");
    // Raw mode went on (standard input is the terminal) and off again.
    EXPECT_TRUE(pty->attributes().echo);
    EXPECT_TRUE(pty->attributes().canonical);
}

// ---------------------------------------------------------------------------
// Size changes while a backup tool runs: the process keeps taking SIGWINCH
// while it waits for the tool; the run must go on and end as usual.

TEST_F(SignalTest, SizeChangesWhileAToolRunsDoNotBreakTheRun) {
    home.write_file(".config/hypr/hyprland.conf", "monitor=,preferred,auto,1\n");
    TempDir tools;
    // rclone says on the terminal that it has started, then waits for a line
    // on a FIFO the test holds open, so the size changes land while it runs.
    tools.write_file("rclone",
                     "#!/bin/sh\n"
                     "printf '%s\\n' \"$@\" > \"$TOOLS/rclone.args\"\n"
                     "exec 3< \"$TOOLS/release\"\n"
                     "printf 'RCLONE-WAITING' >&2\n"
                     "read line <&3\n");
    tools.write_file("notify-send", "#!/bin/sh\nexit 0\n");
    for (const char* name : {"rclone", "notify-send"})
        ASSERT_EQ(::chmod((tools.path() + "/" + name).c_str(), 0755), 0) << name;
    const std::string release = tools.path() + "/release";
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
    // Held open for both ends to the end of the test: rclone's open never
    // blocks, its read waits for the line, and the line is never dropped with
    // the last open end.
    const int release_fd = ::open(release.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(release_fd, 0);
    const std::unique_ptr<const int, void (*)(const int*)> release_guard(&release_fd,
                                                                         [](const int* fd) { ::close(*fd); });

    const PtyOptions o = options({halvorn_binary()}, {"TOOLS=" + tools.path()}, tools.path());
    pty = std::make_unique<PtyProcess>(o);
    ASSERT_TRUE(pty->wait_for_frames(1)) << pty->output();
    pty->send("b");
    ASSERT_TRUE(pty->wait_for_output("RCLONE-WAITING")) << pty->output();

    pty->resize(12, 70);
    ASSERT_EQ(::kill(pty->pid(), SIGWINCH), 0);
    pty->resize(15, 80);
    // Nothing to see meanwhile, but the program must still be there.
    EXPECT_EQ(::waitpid(pty->pid(), nullptr, WNOHANG), 0);

    const std::size_t frames = pty->frames();
    ASSERT_EQ(::write(release_fd, "go\n", 3), 3);
    const std::string success = " Halvorn | Erfolg! 1 Objekte gepackt & hochgeladen. ";
    ASSERT_TRUE(pty->pump_until([&] { return pty->frames() > frames && row(0).rfind("┌" + success, 0) == 0; }))
        << row(0);
    // The frame after the run is drawn at the size the terminal has now.
    EXPECT_EQ(row(0), box_top(success, 80));
    EXPECT_EQ(row(14), box_bottom(80));
    EXPECT_EQ(row(1).rfind("│>> [X] ✔ Hyprland Config", 0), 0u) << row(1);

    std::ifstream args_file(tools.path() + "/rclone.args");
    std::stringstream args;
    args << args_file.rdbuf();
    EXPECT_TRUE(args.str().starts_with("copy\n--\n" + home.path() + "/Backups/")) << args.str();
    EXPECT_TRUE(args.str().ends_with(".tar.gz\nRaspberry PI:vossel\n")) << args.str();

    // And it goes on taking keys.
    const std::size_t before = pty->frames();
    pty->send("\033[B");
    ASSERT_TRUE(pty->pump_until([&] { return pty->frames() > before && row(2).rfind("│>> ", 0) == 0; })) << row(2);
    pty->send("q");
    const int status = pty->wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
