// The one way out, run against a real pseudo-terminal (whose attributes it
// writes back) and a pipe (which receives the screen sequences), and the
// internal fault that takes it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "harness/child_group.hpp"
#include "term/lent_terminal.hpp"
#include "term/raw_mode.hpp"
#include "term/restore.hpp"
#include "term/restore_internal.hpp"
#include "term/signals.hpp"

namespace {

using namespace halvorn::term;
using namespace std::chrono_literals;
using halvorn::testing::ChildGroup;

constexpr std::string_view leave = "\033[?1049l\033[?1006l\033[?1015l\033[?1003l\033[?1002l\033[?1000l";
constexpr std::string_view cursor = "\033[?25h";

class WayOutTest : public ::testing::Test {
protected:
    int master = -1;
    int tty = -1;
    int pipe_fds[2] = {-1, -1};
    termios cooked{};

    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(tty, 0);
        ASSERT_EQ(::tcgetattr(tty, &cooked), 0);
        ASSERT_TRUE(cooked.c_lflag & ECHO);
        ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
    }
    void TearDown() override {
        disarm_restore();
        for (int fd : {master, tty, pipe_fds[0], pipe_fds[1]})
            if (fd >= 0) ::close(fd);
    }
    // Raw mode on, as the session leaves it.
    void go_raw() { ASSERT_TRUE(set_attributes(tty, raw_attributes(cooked))); }
    bool echo_back() const {
        termios now{};
        EXPECT_EQ(::tcgetattr(tty, &now), 0);
        return (now.c_lflag & ECHO) != 0;
    }
    std::string written() {
        std::string out;
        char chunk[4096];
        for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(n));
        return out;
    }
};

TEST_F(WayOutTest, NothingWhenNotArmed) {
    go_raw();
    for (WayOut way : {WayOut::Close, WayOut::Emergency}) {
        const Restored r = restore_terminal(way);
        EXPECT_TRUE(r.modes);
        EXPECT_TRUE(r.cursor);
    }
    EXPECT_EQ(written(), "");
    EXPECT_FALSE(echo_back());
}

// One table, in order: the mark that a frame hid the cursor is never taken
// back, so the rows without it come first.
TEST_F(WayOutTest, OrderFailuresAndTheCursor) {
    enum class Bad { None, Tty, Out };
    struct Case {
        const char* name;
        bool cursor_hidden;  // note_cursor_hidden before this row
        WayOut way;
        Bad bad;
        std::string bytes;
        bool echo;       // raw mode off afterwards
        int modes_error; // 0: success
        int cursor_error;
    } cases[] = {
        {"close, no frame drawn", false, WayOut::Close, Bad::None, std::string(leave), true, 0, 0},
        {"emergency, no frame drawn", false, WayOut::Emergency, Bad::None, std::string(leave) + std::string(cursor), true, 0, 0},
        // Raw mode off failed: the close stops there, the emergency goes on.
        {"close, attributes fail", false, WayOut::Close, Bad::Tty, "", false, EBADF, 0},
        {"emergency, attributes fail", false, WayOut::Emergency, Bad::Tty, std::string(leave) + std::string(cursor), false, EBADF, 0},
        // The screen write failed after raw mode went off.
        {"close, output fails", false, WayOut::Close, Bad::Out, "", true, EBADF, 0},
        {"emergency, output fails", false, WayOut::Emergency, Bad::Out, "", true, EBADF, EBADF},
        // The error path tries every step as an emergency does, but a cursor
        // no frame hid is no failure to report.
        {"error path, no frame drawn", false, WayOut::Error, Bad::None, std::string(leave) + std::string(cursor), true, 0, 0},
        {"error path, output fails", false, WayOut::Error, Bad::Out, "", true, EBADF, 0},
        {"close after a frame", true, WayOut::Close, Bad::None, std::string(leave) + std::string(cursor), true, 0, 0},
        {"close after a frame, attributes fail", true, WayOut::Close, Bad::Tty, "", false, EBADF, 0},
        {"error path after a frame, output fails", true, WayOut::Error, Bad::Out, "", true, EBADF, EBADF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        go_raw();
        if (c.cursor_hidden) note_cursor_hidden();
        arm_restore(c.bad == Bad::Tty ? -1 : tty, cooked, c.bad == Bad::Out ? -1 : pipe_fds[1]);
        const Restored r = restore_terminal(c.way);
        EXPECT_EQ(r.modes ? 0 : r.modes.error().code, c.modes_error);
        EXPECT_EQ(r.cursor ? 0 : r.cursor.error().code, c.cursor_error);
        EXPECT_EQ(written(), c.bytes);
        EXPECT_EQ(echo_back(), c.echo);
    }
}

// A terminal that takes no bytes for now is waited for, not given up: the
// pipe is full when the way out begins and is read only once raw mode is
// off, that is while the screen sequences wait for room.
TEST_F(WayOutTest, AFullTerminalIsWaitedFor) {
    const int capacity = ::fcntl(pipe_fds[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::string filler(static_cast<std::size_t>(capacity), 'x');
    ASSERT_EQ(::write(pipe_fds[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    go_raw();
    note_cursor_hidden();
    arm_restore(tty, cooked, pipe_fds[1]);
    const std::size_t expected = filler.size() + leave.size() + cursor.size();
    std::string got;
    // Bounded: a way out that never turns raw mode off still gets its room
    // (and fails the test) instead of waiting for good.
    std::thread reader([&] {
        for (const auto deadline = std::chrono::steady_clock::now() + 5s;
             !echo_back() && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
        pollfd p{pipe_fds[0], POLLIN, 0};
        while (got.size() < expected && ::poll(&p, 1, 5000) > 0) got += written();
    });
    const Restored r = restore_terminal(WayOut::Close);
    reader.join();
    EXPECT_TRUE(r.modes);
    EXPECT_TRUE(r.cursor);
    EXPECT_TRUE(got.starts_with(filler));
    EXPECT_EQ(got.substr(std::min(got.size(), filler.size())), std::string(leave) + std::string(cursor));
}

// A cursor that cannot be shown leaves the rest of the way out a success:
// the pipe takes the screen sequences and then is full, and while the cursor
// waits for room its reader goes away.
TEST_F(WayOutTest, TheCursorFailsOnItsOwn) {
    const int capacity = ::fcntl(pipe_fds[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, static_cast<int>(leave.size()));
    const std::string filler(static_cast<std::size_t>(capacity) - leave.size(), 'x');
    ASSERT_EQ(::write(pipe_fds[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    go_raw();
    note_cursor_hidden();
    arm_restore(tty, cooked, pipe_fds[1]);
    const auto previous_pipe = std::signal(SIGPIPE, SIG_IGN);
    std::thread reader([&] {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (int queued = 0; ::ioctl(pipe_fds[0], FIONREAD, &queued) == 0 && queued < capacity &&
                             std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(1ms);
        ::close(pipe_fds[0]);
        pipe_fds[0] = -1;
    });
    const Restored r = restore_terminal(WayOut::Close);
    reader.join();
    std::signal(SIGPIPE, previous_pipe);
    EXPECT_TRUE(r.modes);
    ASSERT_FALSE(r.cursor);
    EXPECT_EQ(r.cursor.error().code, EPIPE);
    EXPECT_TRUE(echo_back());
}

// A stop while a waited-for tool has the terminal: the user gets the
// terminal as it was, and the continue gives the tool its own attributes
// back and writes nothing, since the tool may be reading a line. Once the
// tool is done, a stop and continue bring raw mode and the screen back.
TEST_F(WayOutTest, AStopWhileAToolHasTheTerminalKeepsTheToolsModes) {
    go_raw();
    arm_restore(tty, cooked, pipe_fds[1]);
    std::optional<LentTerminal> lent(std::in_place);
    EXPECT_EQ(written(), mouse_off);

    termios tool = raw_attributes(cooked);
    tool.c_lflag |= ICANON | ECHO | ISIG;
    tool.c_iflag |= ICRNL;
    ASSERT_TRUE(set_attributes(tty, tool));
    leave_for_stop();
    EXPECT_TRUE(echo_back());
    EXPECT_EQ(written(), std::string(leave) + std::string(cursor));

    return_from_stop();
    termios now{};
    ASSERT_EQ(::tcgetattr(tty, &now), 0);
    EXPECT_EQ(now.c_lflag, tool.c_lflag);
    EXPECT_EQ(now.c_iflag, tool.c_iflag);
    EXPECT_EQ(now.c_oflag, tool.c_oflag);
    EXPECT_EQ(written(), "");

    lent.reset();
    (void)take_screen_overwritten();
    leave_for_stop();
    return_from_stop();
    ASSERT_EQ(::tcgetattr(tty, &now), 0);
    EXPECT_EQ(now.c_lflag, raw_attributes(cooked).c_lflag);
    EXPECT_EQ(written(), std::string(leave) + std::string(cursor) + std::string(reenter_sequence));
}

// While a tool has the terminal its signal characters are on and the rest
// of raw mode stays: Ctrl+C and Ctrl+\ end the tool, Ctrl+Z stops the job.
// A stop keeps those attributes for the continue; the end of the loan turns
// the signal characters off again.
TEST_F(WayOutTest, ALoanTurnsTheSignalCharactersOnForItsLengthOnly) {
    go_raw();
    arm_restore(tty, cooked, pipe_fds[1]);
    const termios raw = raw_attributes(cooked);
    const auto expect_attributes = [&](tcflag_t lflag, const char* when) {
        termios now{};
        ASSERT_EQ(::tcgetattr(tty, &now), 0);
        EXPECT_EQ(now.c_lflag, lflag) << when;
        EXPECT_EQ(now.c_iflag, raw.c_iflag) << when;
        EXPECT_EQ(now.c_oflag, raw.c_oflag) << when;
        EXPECT_EQ(now.c_cflag, raw.c_cflag) << when;
        EXPECT_EQ(now.c_cc[VMIN], 1) << when;
        EXPECT_EQ(now.c_cc[VTIME], 0) << when;
        EXPECT_EQ(now.c_cc[VINTR], cooked.c_cc[VINTR]) << when;
    };
    std::optional<LentTerminal> lent(std::in_place);
    expect_attributes(raw.c_lflag | ISIG, "lent");
    leave_for_stop();
    EXPECT_TRUE(echo_back());
    return_from_stop();
    expect_attributes(raw.c_lflag | ISIG, "continued");
    lent.reset();
    expect_attributes(raw.c_lflag, "reclaimed");
    EXPECT_EQ(written(), std::string(mouse_off) + std::string(leave) + std::string(cursor));
}

// How many more of the way out's steps pass before SIGCONT is raised.
int steps_before_continue = 0;

// A continue that arrives in the middle of the way out on "q" (a stray
// SIGCONT, or a stop and `fg` just then): the terminal was given back, and
// neither raw mode nor the alternate screen may come back after that. The
// continue is raised between the way out's steps, where the handlers are
// held, so its handler runs once the last step is done. In a child, which
// installs the program's handlers.
TEST_F(WayOutTest, AContinueDuringTheCloseLeavesTheTerminalGivenBack) {
    const std::pair<int, const char*> rows[] = {{1, "after raw mode went off"},
                                                {2, "after the normal screen came back"}};
    for (const auto& [step, name] : rows) {
        SCOPED_TRACE(name);
        go_raw();
        (void)written();
        steps_before_continue = step;
        ChildGroup child([&] {
            note_cursor_hidden();
            arm_restore(tty, cooked, pipe_fds[1]);
            if (!set_signal_dispositions()) return 10;
            between_way_out_steps = [] {
                if (--steps_before_continue == 0) ::raise(SIGCONT);
            };
            // As the session closes on "q".
            const bool closed = static_cast<bool>(restore_terminal(WayOut::Close).modes);
            disarm_restore();
            return closed ? 0 : 11;
        });
        const std::optional<int> status = child.wait(5s);
        ASSERT_TRUE(status.has_value()) << "the way out did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        EXPECT_TRUE(echo_back()) << "raw mode came back after the way out";
        EXPECT_EQ(written(), std::string(leave) + std::string(cursor));
    }
}

void on_interrupt(int) {}

void (*disposition(int signo))(int) {
    struct sigaction current {};
    ::sigaction(signo, nullptr, &current);
    return current.sa_handler;
}

// A loan is a scope: however it ends (an exception from inside it, as from an
// allocation that fails while the tool's start is built, included), SIGINT
// and SIGQUIT get back what they had, raw mode is back after the tool's
// `stty sane`, and the next frame must repaint the whole screen.
TEST_F(WayOutTest, ALoanPutsEverythingBackHoweverItsScopeEnds) {
    struct sigaction caught {};
    caught.sa_handler = on_interrupt;
    sigemptyset(&caught.sa_mask);
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    struct sigaction previous_int {};
    struct sigaction previous_quit {};
    ASSERT_EQ(::sigaction(SIGINT, &caught, &previous_int), 0);
    ASSERT_EQ(::sigaction(SIGQUIT, &ignored, &previous_quit), 0);

    for (const bool thrown : {false, true}) {
        SCOPED_TRACE(thrown ? "left by an exception" : "left at its end");
        go_raw();
        arm_restore(tty, cooked, pipe_fds[1]);
        (void)take_screen_overwritten();
        try {
            const LentTerminal lent;
            EXPECT_EQ(disposition(SIGINT), SIG_IGN);
            EXPECT_EQ(disposition(SIGQUIT), SIG_IGN);
            EXPECT_EQ(written(), mouse_off);
            EXPECT_TRUE(set_attributes(tty, cooked));
            if (thrown) throw std::runtime_error("cut short");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(disposition(SIGINT), &on_interrupt);
        EXPECT_EQ(disposition(SIGQUIT), SIG_IGN);
        EXPECT_FALSE(echo_back());
        EXPECT_TRUE(take_screen_overwritten());
        EXPECT_EQ(written(), "");
        disarm_restore();
    }
    ::sigaction(SIGINT, &previous_int, nullptr);
    ::sigaction(SIGQUIT, &previous_quit, nullptr);
}

// Job control: a process group that is not the terminal's foreground group
// and changes its attributes is stopped by SIGTTOU. The ways out and back run
// in stop and continue handlers and after a continue in the background, when
// a shell has the terminal; there they must change no attribute and never
// stop (a handler stopped half-way stops itself again once continued). The
// screen is still handed back. In the foreground the same calls do change
// the attributes, so the rows show the difference. Only a frame stops the
// job in the background, on purpose. Each row runs in a session of its own
// on the pty: a session leader in the foreground and the calls in its child,
// in a process group of its own for the background rows.
TEST_F(WayOutTest, OnlyTheForegroundChangesTheAttributes) {
    enum class Start { Raw, Cooked };
    struct Case {
        const char* name;
        bool background;
        Start start;
        int (*call)();  // the child's exit status: 0 when what it returned was right
        std::string bytes;
        bool raw_after;
        bool stops = false;  // the job is to stop (SIGTTOU, no handler here)
    } cases[] = {
        {"stop, background", true, Start::Raw, [] { leave_for_stop(); return 0; },
         std::string(leave) + std::string(cursor), true},
        {"stop, foreground", false, Start::Raw, [] { leave_for_stop(); return 0; },
         std::string(leave) + std::string(cursor), false},
        {"continue, background", true, Start::Cooked, [] { return return_from_stop() ? 1 : 0; }, "", false},
        {"continue, foreground", false, Start::Cooked, [] { return return_from_stop() ? 0 : 1; },
         std::string(reenter_sequence), true},
        {"close, background", true, Start::Raw, [] { return restore_terminal(WayOut::Close).modes ? 0 : 1; },
         std::string(leave) + std::string(cursor), true},
        {"fatal signal, background", true, Start::Raw,
         [] { return restore_terminal(WayOut::Emergency).modes ? 0 : 1; }, std::string(leave) + std::string(cursor),
         true},
        // A tool ended while the job ran in the background: the terminal is
        // handed back as at a stop, not made raw under the shell.
        {"after a tool, background", true, Start::Cooked, [] { { const LentTerminal lent; } return 0; },
         std::string(mouse_off) + std::string(leave) + std::string(cursor), false},
        {"after a tool, foreground", false, Start::Cooked, [] { { const LentTerminal lent; } return 0; },
         std::string(mouse_off), true},
        // A frame in the background stops the whole job, as the kernel stops a
        // background job that needs its terminal; in the foreground after a
        // stop no continue brought back, the frame brings raw mode back and
        // enters the screen again.
        {"a frame, background", true, Start::Cooked, [] { return claim_terminal() ? 0 : 1; }, "", false, true},
        {"a frame after a stop, foreground", false, Start::Raw,
         [] {
             leave_for_stop();
             (void)take_screen_overwritten();
             return claim_terminal() && take_screen_overwritten() ? 0 : 1;
         },
         std::string(leave) + std::string(cursor), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)written();
        // The session leader: the pty becomes its controlling terminal and
        // its group the foreground group. It ends with the scope.
        ChildGroup leader([&]() -> int {
            if (::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(10);
            const termios start = c.start == Start::Raw ? raw_attributes(cooked) : cooked;
            if (::tcsetattr(tty, TCSANOW, &start) != 0) ::_exit(11);
            const pid_t job = ::fork();
            if (job < 0) ::_exit(12);
            if (job == 0) {
                if (c.background && ::setpgid(0, 0) != 0) ::_exit(13);
                ::signal(SIGTTOU, SIG_DFL);
                sigset_t none;
                sigemptyset(&none);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                note_cursor_hidden();
                arm_restore(tty, cooked, pipe_fds[1]);
                ::_exit(c.call());
            }
            // The job may have a group of its own, which the leader's end
            // would not take along: it waits for the job only so long.
            int status = 0;
            pid_t r = 0;
            for (int waited_ms = 0; (r = ::waitpid(job, &status, WUNTRACED | WNOHANG)) == 0 && waited_ms < 5000;
                 waited_ms += 2)
                ::usleep(2000);
            if (r != job) {
                ::kill(job, SIGKILL);
                ::_exit(14);
            }
            if (WIFSTOPPED(status)) {
                ::kill(job, SIGKILL);
                ::waitpid(job, &status, 0);
                ::_exit(20);
            }
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 15);
        }, ChildGroup::Leads::Session);
        const std::optional<int> ended = leader.wait(10s);
        ASSERT_TRUE(ended.has_value()) << "the session leader did not end";
        const int status = *ended;
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.stops ? 20 : 0) << (WEXITSTATUS(status) == 20 ? "the job was stopped" : "");
        EXPECT_EQ(written(), c.bytes);
        termios now{};
        ASSERT_EQ(::tcgetattr(tty, &now), 0);
        EXPECT_EQ((now.c_lflag & ECHO) == 0, c.raw_after);
        EXPECT_EQ((now.c_oflag & OPOST) == 0, c.raw_after);
    }
}

// An exception that nothing catches ends the program as an internal fault:
// status 101 and a report that names it, never an abort. gtest catches what
// a death test's statement throws; a noexcept frame on the way makes it
// escape to std::terminate, as one escaping main would.
void escape(const std::function<void()>& thrower) noexcept {
    fault_on_terminate();
    thrower();
}

TEST(FaultOnTerminate, UncaughtExceptionsBecomeTheFaultReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(escape([] { throw std::bad_alloc(); }), ::testing::ExitedWithCode(101),
                "^halvorn: internal fault\nout of memory\n$");
    EXPECT_EXIT(escape([] { throw std::length_error("no frame for 9x9"); }), ::testing::ExitedWithCode(101),
                "^halvorn: internal fault\nno frame for 9x9\n$");
    EXPECT_EXIT(escape([] { throw 42; }), ::testing::ExitedWithCode(101),
                "^halvorn: internal fault\nan exception of unknown type\n$");
}

}  // namespace
