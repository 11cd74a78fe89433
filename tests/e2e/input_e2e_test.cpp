// Input as terminals and links really deliver it, to the real program in a
// pseudo-terminal: 8-bit replies, reports cut by a slow link, a string that a
// person's typing keeps open, a long reply streaming for seconds, and a
// terminal left non-blocking with another reader on it. None of it may act
// as keys, and the keys after it must.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "harness/pty_harness.hpp"
#include "support/key.hpp"
#include "support/program_options.hpp"

namespace {

using namespace halvorn::testing;

// ---------------------------------------------------------------------------
// Started with this variable set, the test binary gives the program a
// standard input that is the same terminal opened anew with O_NONBLOCK, as a
// tool or a shell may leave it, and runs the program in its place. Standard
// output keeps its own blocking description, so only reads meet EAGAIN.
constexpr const char* nonblocking_program_env = "HALVORN_TEST_NONBLOCKING_PROGRAM";

[[maybe_unused]] const bool nonblocking_parent = [] {
    const char* program = std::getenv(nonblocking_program_env);
    if (program == nullptr) return false;
    const std::string path = program;
    ::unsetenv(nonblocking_program_env);
    const char* tty = ::ttyname(STDIN_FILENO);
    const int fd = tty == nullptr ? -1 : ::open(tty, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) ::_exit(126);
    ::close(fd);
    ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}();

std::string self_path() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
}

// Voluntary and involuntary context switches of `pid` so far: a process
// blocked without a time-out makes none.
long context_switches(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long total = 0;
    while (std::getline(in, line)) {
        if (line.find("ctxt_switches:") == std::string::npos) continue;
        total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// Another process reading the same terminal through its own blocking open:
// it sits in read() holding the terminal's read lock, so a non-blocking read
// by the program fails with EAGAIN even while poll says there is input. At
// the lowest priority, so that the program usually looks first.
class RivalReader {
public:
    explicit RivalReader(const std::string& tty) {
        pid_ = ::fork();
        if (pid_ != 0) return;
        sched_param none{};
        ::sched_setscheduler(0, SCHED_IDLE, &none);
        const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY);
        if (fd < 0) ::_exit(1);
        char buf[256];
        while (::read(fd, buf, sizeof buf) != 0) {
        }
        ::_exit(0);
    }
    ~RivalReader() { stop(); }
    RivalReader(const RivalReader&) = delete;
    RivalReader& operator=(const RivalReader&) = delete;
    bool started() const { return pid_ > 0; }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

class Input : public ::testing::Test {
protected:
    TempDir home;
    std::unique_ptr<PtyProcess> pty;

    void start(std::vector<std::string> argv = {halvorn_binary()}, std::vector<std::string> extra_env = {}) {
        PtyOptions o = program_options(program_env(home.path()));
        o.argv = std::move(argv);
        for (std::string& e : extra_env) o.env.push_back(std::move(e));
        pty = std::make_unique<PtyProcess>(o);
        ASSERT_TRUE(pty->wait_for_frames(1)) << pty->output();
    }
    // Whether the program still runs, without reaping it (wait_exit does).
    bool running() {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pty->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
    bool backup_started() { return std::filesystem::exists(home.path() + "/Backups"); }
    int highlighted() {
        for (int r = 1; r < pty->screen().rows() - 1; ++r)
            if (pty->screen().row_text(r).rfind("│>> ", 0) == 0) return r - 1;
        return -1;
    }
    // Down moves the highlight from the first row to the second: the keys
    // after whatever came before are read as keys again, in step.
    void expect_keys_work_and_quit() {
        ASSERT_EQ(highlighted(), 0);
        key(*pty, "\033[B");
        EXPECT_EQ(highlighted(), 1);
        pty->send("q");
        const int status = pty->wait_exit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << pty->output();
    }
};

// A terminal answering in 8-bit form, raw or as UTF-8 characters: colour
// reports holding a "b", an XTGETTCAP reply, legacy mouse presses whose raw
// bytes are blank, "b" and "q". Each is one event: one frame, nothing else.
TEST_F(Input, EightBitRepliesAndReportsNeverAct) {
    start();
    const std::string before = pty->screen().text();
    for (const std::string reply : {"\x9d" "11;rgb:1e1e/1e1e/2e2e\x9c", "\xc2\x9d" "11;rgb:1e1e/1e1e/2e2e\xc2\x9c",
                                    "\x90" "1+r6b6273=5e3f\x9c", "\xc2\x90" "1+r6b6273=5e3f\xc2\x9c",
                                    "\x9b" "M bq", "\xc2\x9b" "M bq"}) {
        key(*pty, reply);
        ASSERT_TRUE(running()) << ::testing::PrintToString(reply) << " ended the program";
        EXPECT_EQ(pty->screen().text(), before) << ::testing::PrintToString(reply);
    }
    EXPECT_FALSE(backup_started());
    expect_keys_work_and_quit();
}

// A legacy mouse press whose three raw bytes (blank, "b", "q": column 66,
// row 81) come well after its "ESC [ M", as on a slow link: still the report.
TEST_F(Input, LegacyMouseReportSplitOnASlowLink) {
    start();
    const std::string before = pty->screen().text();
    pty->send("\033[M");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    key(*pty, " bq");
    ASSERT_TRUE(running());
    EXPECT_EQ(pty->screen().text(), before);
    EXPECT_FALSE(backup_started());
    expect_keys_work_and_quit();
}

// Alt+] and then "q" at once start what looks like a string; "q" typed every
// 0.6 s after it must not keep it open: within about a second it is over, as
// one event and one frame, and the next "q" quits.
TEST_F(Input, TypingDoesNotKeepAStringOpen) {
    start();
    const std::size_t frames = pty->frames();
    pty->send("\033]q");
    int sent = 0;
    for (; sent < 6 && running(); ++sent) {
        pty->pump_until([] { return false; }, std::chrono::milliseconds(600));
        pty->send("q");
    }
    const int status = pty->wait_exit(std::chrono::milliseconds(2000));
    ASSERT_TRUE(WIFEXITED(status)) << "still running after " << sent << " q, each 0.6 s after the last";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(pty->frames(), frames + 1) << "the string held is one event";
    EXPECT_GE(sent, 2) << "the q right after the string quit";
}

// An 8 KiB OSC 52 clipboard reply (its base64 holds "b" and "q") streaming
// in 512-byte pieces over more than 3 s, as over a slow link: far longer
// than a second in all, but never pausing for long. It is one event when its
// terminator comes, and one frame; no byte of it acts.
TEST_F(Input, AReplyStreamingForSecondsNeverActs) {
    start();
    const std::string before = pty->screen().text();
    const std::size_t frames = pty->frames();
    constexpr std::string_view base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string reply = "\033]52;c;";
    for (std::size_t i = 0; i < 8 * 1024; ++i) reply += base64[(i * 7) % base64.size()];
    reply += "\007";
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < reply.size(); at += 512) {
        if (at > 0) pty->pump_until([] { return false; }, std::chrono::milliseconds(200));
        ASSERT_TRUE(running()) << "ended after " << at << " bytes";
        ASSERT_EQ(pty->frames(), frames) << "a frame after " << at << " bytes";
        pty->send(std::string_view(reply).substr(at, 512));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    ASSERT_TRUE(pty->wait_for_frames(frames + 1));
    pty->pump_until([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_TRUE(running());
    EXPECT_EQ(pty->frames(), frames + 1) << "the reply is one event";
    EXPECT_EQ(pty->screen().text(), before);
    EXPECT_FALSE(backup_started());
    expect_keys_work_and_quit();
}

// The terminal's open file description was left O_NONBLOCK before the
// program started, and another process reads the same terminal, so the
// program's reads fail with EAGAIN again and again. That is no error: the
// program keeps running, sleeps without waking when nothing comes, and reads
// its keys once it has the terminal to itself.
TEST_F(Input, NonBlockingTerminalWithAnotherReader) {
    start({self_path()}, {std::string(nonblocking_program_env) + "=" + halvorn_binary()});
    RivalReader rival(::ptsname(pty->master_fd()));
    ASSERT_TRUE(rival.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the rival sits in read()
    for (int i = 0; i < 40; ++i) {
        pty->send("x");
        pty->pump_until([] { return false; }, std::chrono::milliseconds(20));
        ASSERT_TRUE(running()) << "ended after " << i + 1 << " keys: " << pty->output();
    }
    rival.stop();
    // What the rival left is read now, one frame per key; then all is quiet.
    std::size_t frames = 0;
    do {
        frames = pty->frames();
        pty->pump_until([] { return false; }, std::chrono::milliseconds(200));
    } while (pty->frames() != frames);
    const long switches = context_switches(pty->pid());
    pty->pump_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(context_switches(pty->pid()), switches) << "woke up while idle";
    ASSERT_TRUE(running()) << pty->output();
    expect_keys_work_and_quit();
}

}  // namespace
