// The real program on a terminal whose open file description is non-blocking,
// as the shell or a backup tool may leave it, and which reads slowly: its
// output queue is full when a frame or the way out is written. The program
// must wait for room without spending CPU or waking up, then go on as usual.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "harness/pty_harness.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/program_options.hpp"

namespace {

using namespace halvorn::testing;
using Clock = std::chrono::steady_clock;

constexpr std::string_view close_sequence =
    "\033[?1049l\033[?1006l\033[?1015l\033[?1003l\033[?1002l\033[?1000l\033[?25h";

// Started with this variable set, this binary is a tool that leaves its
// standard output, the shared terminal, non-blocking and ends.
constexpr const char* leave_nonblocking_env = "HALVORN_TEST_LEAVE_NONBLOCKING";

[[maybe_unused]] const bool left_nonblocking = [] {
    if (std::getenv(leave_nonblocking_env) == nullptr) return false;
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    ::_exit(flags >= 0 && ::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : 1);
}();

// What /proc tells of a running process.
struct ProcState {
    char state = '?';            // R, S, Z, ...
    unsigned long ticks = 0;     // user and system CPU time
    unsigned long switches = 0;  // voluntary and involuntary context switches
};

ProcState proc_state(pid_t pid) {
    ProcState p;
    const std::string dir = "/proc/" + std::to_string(pid);
    const std::string stat = read_file(dir + "/stat").value_or("");
    // Fields after the command name in parentheses: state is the 3rd, utime
    // and stime the 14th and 15th.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    fields >> p.state;
    for (int i = 4; i <= 13; ++i) fields >> skip;
    unsigned long utime = 0, stime = 0;
    fields >> utime >> stime;
    p.ticks = utime + stime;
    std::istringstream status(read_file(dir + "/status").value_or(""));
    for (std::string line; std::getline(status, line);) {
        for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"})
            if (line.rfind(key, 0) == 0) p.switches += std::stoul(line.substr(std::string_view(key).size()));
    }
    return p;
}

// Bytes the process has read so far, from anything: it reads nothing but
// the terminal while it handles events.
unsigned long bytes_read(pid_t pid) {
    std::istringstream io(read_file("/proc/" + std::to_string(pid) + "/io").value_or(""));
    for (std::string line; std::getline(io, line);)
        if (line.rfind("rchar:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

bool nonblocking_stdout(pid_t pid) {
    std::istringstream info(read_file("/proc/" + std::to_string(pid) + "/fdinfo/1").value_or(""));
    for (std::string line; std::getline(info, line);)
        if (line.rfind("flags:", 0) == 0) return (std::stoul(line.substr(6), nullptr, 8) & O_NONBLOCK) != 0;
    return false;
}

struct Case {
    const char* name;
    bool before_start;  // else a backup tool leaves the terminal non-blocking
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class SlowNonBlockingTerminal : public ::testing::TestWithParam<Case> {
protected:
    TempDir scratch;
    std::string home = scratch.path() + "/home";
    std::unique_ptr<PtyProcess> pty;
    int slave = -1;  // the program's terminal, opened again by the test

    void TearDown() override {
        if (slave >= 0) ::close(slave);
    }

    void start() {
        scratch.write_file("home/.zshrc", "export EDITOR=vim\n");
        scratch.write_file("rclone.conf", "[Raspberry PI]\ntype = alias\nremote = " + scratch.path() + "/pi\n");
        scratch.make_dir("pi");
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        scratch.write_file("tools/cp", "#!/bin/sh\n" + std::string(leave_nonblocking_env) + "=1 '" + self +
                                           "' || exit 99\nexec /usr/bin/cp \"$@\"\n");
        scratch.write_file("tools/notify-send", "#!/bin/sh\nexit 0\n");
        for (const char* name : {"cp", "notify-send"}) make_executable(scratch.path() + "/tools/" + name);
        PtyOptions o = program_options(backup_env(home, scratch.path() + "/tools", scratch.path()));
        o.nonblocking = GetParam().before_start;
        pty = std::make_unique<PtyProcess>(o);
        ASSERT_TRUE(pty->wait_for_frames(1)) << pty->output();
        slave = ::open(::ptsname(pty->master_fd()), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(slave, 0);
    }

    // Writes NUL bytes, which the emulator ignores, until the terminal
    // refuses even one; returns how many it took.
    std::size_t write_until_refused() {
        std::size_t queued = 0;
        for (std::size_t chunk : {4096, 64, 1}) {
            const std::string zeros(chunk, '\0');
            for (ssize_t n; (n = ::write(slave, zeros.data(), zeros.size())) != 0;) {
                if (n > 0) {
                    queued += static_cast<std::size_t>(n);
                    continue;
                }
                if (errno == EINTR) continue;
                EXPECT_EQ(errno, EAGAIN);
                break;
            }
        }
        return queued;
    }

    // Fills the terminal's output queue, which the test then leaves unread.
    // The kernel moves queued bytes on to the reading side's own buffer a
    // little later, which makes room again: the queue is full once it has
    // stayed so for a few rounds.
    void fill_output_queue() {
        int last_unread = -1;
        for (int quiet_rounds = 0; quiet_rounds < 3; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            const std::size_t queued = write_until_refused();
            int unread = 0;
            ASSERT_EQ(::ioctl(pty->master_fd(), FIONREAD, &unread), 0);
            quiet_rounds = queued == 0 && unread == last_unread ? quiet_rounds + 1 : 0;
            last_unread = unread;
        }
        ASSERT_GT(last_unread, 0);
    }

    // Sends `bytes` to the program over a full output queue; once it has read
    // them it must wait: asleep, for 300 ms neither given CPU time nor woken.
    void send_and_expect_a_quiet_wait(std::string_view bytes) {
        fill_output_queue();
        const unsigned long read_before = bytes_read(pty->pid());
        pty->send(bytes);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        ProcState before;
        for (;; std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
            ASSERT_LT(Clock::now(), deadline) << "the program neither read nor waited";
            const unsigned long read_now = bytes_read(pty->pid());
            before = proc_state(pty->pid());
            ASSERT_NE(before.state, 'Z') << "the program ended on a full terminal";
            if (read_now >= read_before + bytes.size() && before.state == 'S') break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const ProcState after = proc_state(pty->pid());
        EXPECT_EQ(after.state, 'S');
        EXPECT_EQ(after.ticks, before.ticks) << "CPU time spent while waiting";
        EXPECT_EQ(after.switches, before.switches) << "woken while waiting";
    }
};

TEST_P(SlowNonBlockingTerminal, FramesAndTheWayOutWaitForRoom) {
    start();
    if (!GetParam().before_start) {
        pty->send("b");
        ASSERT_TRUE(pty->pump_until(
            [&] {
                return pty->screen().row_text(0).find("Erfolg! 1 Objekte gepackt & hochgeladen.") !=
                           std::string::npos &&
                       pty->output().ends_with("\033[?25l");
            },
            std::chrono::seconds(20)))
            << pty->screen().text();
    }
    ASSERT_TRUE(nonblocking_stdout(pty->pid()));

    send_and_expect_a_quiet_wait("\033[B");
    EXPECT_TRUE(pty->pump_until([&] { return pty->screen().row_text(2).rfind("│>> ", 0) == 0; }))
        << pty->screen().text();

    send_and_expect_a_quiet_wait("q");
    const int status = pty->wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << pty->output().substr(pty->output().rfind("\033[?25l"));
    EXPECT_TRUE(pty->output().ends_with(close_sequence));
    EXPECT_FALSE(pty->screen().alt_screen());
    EXPECT_TRUE(pty->attributes().echo);
}

INSTANTIATE_TEST_SUITE_P(NonBlocking, SlowNonBlockingTerminal,
                         ::testing::Values(Case{"BeforeTheStart", true}, Case{"LeftByATool", false}), NameField{});

}  // namespace
