#include "backup/tools.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fixture.hpp"
#include "harness/child_group.hpp"
#include "support/files.hpp"

namespace halvorn::backup {

// How gtest shows an outcome: what it says.
std::string describe(const ToolOutcome& outcome) {
    if (const auto* e = std::get_if<ToolOutcome::NotStarted>(&outcome.end))
        return std::string("not started, ") + std::strerror(e->error);
    if (const auto* e = std::get_if<ToolOutcome::Exited>(&outcome.end)) return "exited " + std::to_string(e->code);
    if (const auto* e = std::get_if<ToolOutcome::Killed>(&outcome.end))
        return std::string("killed by ") + ::strsignal(e->signal);
    const auto& e = std::get<ToolOutcome::EndUnknown>(outcome.end);
    return std::string("end unknown, ") + std::strerror(e.error);
}

void PrintTo(const ToolOutcome& outcome, std::ostream* out) { *out << describe(outcome); }

namespace {

ToolOutcome not_started(int error) { return {ToolOutcome::NotStarted{error}}; }
ToolOutcome exited(int code) { return {ToolOutcome::Exited{code}}; }
ToolOutcome killed(int signo) { return {ToolOutcome::Killed{signo}}; }

using namespace std::chrono_literals;
using backup_test::Call;
using backup_test::exit_codes_body;
using backup_test::no_children_left;
using backup_test::read_calls;
using testing::read_file;
using backup_test::Scratch;
using backup_test::ScopedCwd;
using backup_test::ScopedEnv;
using backup_test::wait_for_calls;
using backup_test::write_stub;

// Stub tools in a folder of their own, which is the whole PATH.
class Tools : public ::testing::Test {
protected:
    Scratch scratch;
    std::string bin = scratch / "bin";
    std::string log = scratch / "calls.log";
    ScopedEnv path{"PATH", bin};

    void stub(const std::string& name, const std::string& body) { write_stub(bin, name, log, body); }
};

TEST_F(Tools, PassesTheWholeArgumentVectorUnchanged) {
    stub("tool", "exit 0");
    const Argv argv{"tool", "--", "-r", "two words", "Raspberry PI:vossel", "Ärger/ü", "*", "$HOME"};
    EXPECT_EQ(run_tool(argv), exited(0));
    const std::vector<Call> calls = read_calls(log);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], argv);
    EXPECT_TRUE(no_children_left());
}

TEST_F(Tools, SucceedsExactlyForANormalExitWithCodeZero) {
    struct Case {
        const char* body;
        bool succeeded;
        ToolOutcome outcome;
    };
    const Case cases[] = {
        {"exit 0", true, exited(0)},
        {"exit 1", false, exited(1)},
        {"exit 255", false, exited(255)},
        {"kill -TERM $$", false, killed(SIGTERM)},
        {"kill -KILL $$", false, killed(SIGKILL)},
    };
    for (const Case& c : cases) {
        stub("tool", c.body);
        const ToolOutcome outcome = run_tool({"tool"});
        EXPECT_EQ(outcome.succeeded(), c.succeeded) << c.body;
        EXPECT_EQ(outcome, c.outcome) << c.body;
        EXPECT_TRUE(no_children_left()) << c.body;
    }
}

TEST_F(Tools, AToolThatCannotStartIsAFailure) {
    EXPECT_EQ(run_tool({"not-on-path"}), not_started(ENOENT));
    // Found on PATH but not executable.
    scratch.write_file("bin/plain", "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(run_tool({"plain"}), not_started(EACCES));
    EXPECT_EQ(run_tool({}), not_started(EINVAL));
    EXPECT_FALSE(run_tool({"not-on-path"}).succeeded());
    EXPECT_TRUE(no_children_left());
}

// Whoever started the program may have left SIGCHLD ignored: the kernel then
// reaps the tool itself, and its end is lost to the wait. That is no success
// and no failure to start.
TEST_F(Tools, AToolWhoseEndIsLostIsAFailure) {
    stub("tool", "exit 0");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    const ToolOutcome outcome = run_tool({"tool"});
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(outcome, ToolOutcome{ToolOutcome::EndUnknown{ECHILD}});
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_EQ(read_calls(log), std::vector<Call>{{"tool"}}) << "the tool did not run";
}

TEST_F(Tools, LooksUpEveryPathEntryInOrder) {
    write_stub(scratch / "first", "tool", scratch / "first.log", "exit 0");
    write_stub(scratch / "second", "tool", scratch / "second.log", "exit 0");
    write_stub(scratch / "second", "other", scratch / "second.log", "exit 0");
    const ScopedEnv two_dirs("PATH", scratch / "empty" + ":" + scratch / "first" + ":" + scratch / "second");
    EXPECT_EQ(run_tool({"tool"}), exited(0));
    EXPECT_EQ(run_tool({"other"}), exited(0));
    EXPECT_EQ(read_calls(scratch / "first.log"), std::vector<Call>{{"tool"}});
    EXPECT_EQ(read_calls(scratch / "second.log"), std::vector<Call>{{"other"}});
}

TEST_F(Tools, InheritsEnvironmentWorkingDirectoryAndStandardStreams) {
    stub("tool",
         "printf '%s\\n' \"$HALVORN_PROBE\" \"$(pwd)\" >> " + backup_test::shell_quote(log) +
             "\n"
             "in=$(/bin/readlink /proc/$$/fd/0)\nout=$(/bin/readlink /proc/$$/fd/1)\n"
             "err=$(/bin/readlink /proc/$$/fd/2)\nprintf '%s\\n' \"$in\" \"$out\" \"$err\" >> " +
             backup_test::shell_quote(log));
    const ScopedEnv probe("HALVORN_PROBE", std::string("probe value"));
    scratch.make_dir("work dir");
    const ScopedCwd cwd(scratch / "work dir");
    ASSERT_EQ(run_tool({"tool"}), exited(0));

    std::string expected = "tool\n<end>\nprobe value\n" + scratch / "work dir" + "\n";
    for (int fd = 0; fd <= 2; ++fd) {
        char target[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
        ASSERT_GT(n, 0);
        expected.append(target, static_cast<std::size_t>(n)).append("\n");
    }
    EXPECT_EQ(read_file(log).value_or(""), expected);
}

// What Halvorn does to its own signals (SIGPIPE ignored) and what a caller
// may add (SIGUSR1 blocked), undone by `undo` or at the end of the scope.
class ParentSignals {
public:
    ParentSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ok_ = ::sigaction(SIGPIPE, &ignore, &previous_) == 0;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        ok_ = ::sigprocmask(SIG_BLOCK, &block, &previous_mask_) == 0 && ok_;
    }
    ~ParentSignals() { undo(); }
    ParentSignals(const ParentSignals&) = delete;
    ParentSignals& operator=(const ParentSignals&) = delete;
    bool ok() const { return ok_; }
    void undo() {
        if (undone_) return;
        undone_ = true;
        ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
        ::sigaction(SIGPIPE, &previous_, nullptr);
    }

private:
    struct sigaction previous_ {};
    sigset_t previous_mask_{};
    bool ok_ = false;
    bool undone_ = false;
};

// Halvorn ignores SIGPIPE and may block signals; a tool must see neither.
TEST_F(Tools, TheToolGetsDefaultSigpipeAndNoBlockedSignals) {
    ParentSignals signals;
    ASSERT_TRUE(signals.ok());

    // A shell cannot undo an ignored signal it inherited, so the signal only
    // ends it when its disposition came back to the default.
    stub("tool", "kill -PIPE $$\nexit 0");
    const ToolOutcome pipe_result = run_tool({"tool"});
    stub("tool", "kill -USR1 $$\nexit 0");
    const ToolOutcome usr1_result = run_tool({"tool"});

    signals.undo();
    EXPECT_EQ(pipe_result, killed(SIGPIPE)) << "SIGPIPE still ignored in the tool";
    EXPECT_EQ(usr1_result, killed(SIGUSR1)) << "SIGUSR1 still blocked in the tool";
}

std::atomic<int> handled{0};
void count_signal(int) { handled.fetch_add(1); }

// Sets a signal's disposition until the end of scope.
class ScopedDisposition {
public:
    ScopedDisposition(int signo, void (*handler)(int)) : signo_(signo) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ok_ = ::sigaction(signo, &action, &previous_) == 0;
    }
    ~ScopedDisposition() {
        if (ok_) ::sigaction(signo_, &previous_, nullptr);
    }
    ScopedDisposition(const ScopedDisposition&) = delete;
    ScopedDisposition& operator=(const ScopedDisposition&) = delete;
    bool ok() const { return ok_; }

private:
    int signo_;
    struct sigaction previous_ {};
    bool ok_ = false;
};

// Ctrl+C and Ctrl+\ at a tool's prompt reach the whole foreground group: while
// run_tool waits they pass this process by, and afterwards its own handling
// is back.
TEST_F(Tools, InterruptsWhileAToolRunsPassThisProcessBy) {
    for (const int signo : {SIGINT, SIGQUIT}) {
        SCOPED_TRACE(signo);
        const ScopedDisposition counting(signo, count_signal);
        ASSERT_TRUE(counting.ok());
        handled = 0;
        stub("tool", "kill -" + std::to_string(signo) + " $PPID\nexit 0");
        EXPECT_EQ(run_tool({"tool"}), exited(0));
        EXPECT_EQ(handled.load(), 0) << "the signal reached this process while the tool ran";
        ::raise(signo);
        EXPECT_EQ(handled.load(), 1) << "the process's own handler is not back";
    }
}

// The tool starts with SIGINT and SIGQUIT as it would have without the wait:
// at their default, unless they were ignored already (nohup, trap '' INT).
TEST_F(Tools, TheToolGetsInterruptsAtTheirDefaultUnlessIgnoredBefore) {
    struct Case {
        const char* name;
        void (*disposition)(int);
        bool tool_survives;
    };
    const Case cases[] = {
        {"caught here", count_signal, false},
        {"default here", SIG_DFL, false},
        {"ignored here", SIG_IGN, true},
    };
    for (const int signo : {SIGINT, SIGQUIT}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(signo) + " " + c.name);
            const ScopedDisposition disposition(signo, c.disposition);
            ASSERT_TRUE(disposition.ok());
            // A shell cannot undo an ignored signal it inherited: the signal
            // ends it exactly when it came in at its default.
            stub("tool", "ulimit -c 0\nkill -" + std::to_string(signo) + " $$\nexit 0");
            EXPECT_EQ(run_tool({"tool"}), c.tool_survives ? exited(0) : killed(signo));
        }
    }
}

// Ctrl+C and Ctrl+\ typed at a tool's prompt on a real terminal, which
// raises the signal in its whole foreground group, the waiting process
// included: the tool ends by that signal and the outcome says so, while the
// waiting process goes on. It runs in a child with the pseudo-terminal as its
// controlling terminal, in a session of its own.
TEST_F(Tools, AKeyAtAToolsPromptEndsTheToolByItsSignalAndNotTheWaitingProcess) {
    const std::string started = scratch / "started";
    stub("tool", "ulimit -c 0\n: > " + backup_test::shell_quote(started) + "\nread line\nexit 0");
    const std::pair<char, int> keys[] = {{'\x03', SIGINT}, {'\x1c', SIGQUIT}};
    for (const auto& entry : keys) {
        // Plain names: clang 14 lets no lambda capture a structured binding.
        const char key = entry.first;
        const int signo = entry.second;
        SCOPED_TRACE(::strsignal(signo));
        std::remove(started.c_str());
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const std::string terminal = ::ptsname(master);
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        // The child and the tool, in the child's session, end with the scope.
        testing::ChildGroup child(
            [&] {
                // The session leader's first terminal becomes its controlling one.
                const int tty = ::open(terminal.c_str(), O_RDWR);
                if (tty < 0 || ::dup2(tty, STDIN_FILENO) < 0) return 10;
                ::signal(signo, SIG_DFL);
                const std::string outcome = describe(run_tool({"tool"}));
                if (::write(report[1], outcome.data(), outcome.size()) != static_cast<ssize_t>(outcome.size())) return 11;
                return 0;
            },
            testing::ChildGroup::Leads::Session);
        ::close(report[1]);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!backup_test::is_file(started) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(::write(master, &key, 1), 1);
        const testing::PipeText outcome = testing::read_until_closed(report[0], 5s);
        ::close(report[0]);
        EXPECT_TRUE(outcome.ended) << "the tool or the waiting process still runs 5 s after the key";
        const std::optional<int> status = child.wait(outcome.ended ? 5s : 0s);
        ::close(master);
        ASSERT_TRUE(status.has_value()) << "the waiting process did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the waiting process ended: status " << *status;
        EXPECT_EQ(outcome.text, describe(killed(signo)));
    }
}

class ToolsUnderSignals : public Tools, public ::testing::WithParamInterface<int> {};

// While run_tool waits, the process keeps taking SIGWINCH (the terminal's
// size-change signal), with and without SA_RESTART.
TEST_P(ToolsUnderSignals, ASignalWhileWaitingChangesNothing) {
    struct sigaction action {};
    action.sa_handler = count_signal;
    action.sa_flags = GetParam();
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGWINCH, &action, &previous), 0);

    const std::string started = scratch / "started";
    const std::string go = scratch / "go";
    // Waits for the test's go-ahead, so the signals land while it runs.
    stub("tool", ": > " + backup_test::shell_quote(started) + "\nwhile [ ! -e " + backup_test::shell_quote(go) +
                     " ] && [ -d " + backup_test::shell_quote(scratch.path()) +
                     " ]; do /bin/sleep 0.01; done\nexit 0");

    handled = 0;
    const pthread_t waiter = ::pthread_self();
    std::thread signaller([&] {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (::access(started.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        for (int i = 0; i < 20; ++i) {
            ::pthread_kill(waiter, SIGWINCH);
            std::this_thread::sleep_for(2ms);
        }
        ::close(::open(go.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    });
    const ToolOutcome result = run_tool({"tool"});
    signaller.join();
    ::sigaction(SIGWINCH, &previous, nullptr);

    EXPECT_EQ(result, exited(0));
    EXPECT_GT(handled.load(), 0);
    EXPECT_TRUE(no_children_left()) << "the tool was left unwaited";
}

INSTANTIATE_TEST_SUITE_P(Flags, ToolsUnderSignals, ::testing::Values(0, SA_RESTART),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "WithoutRestart" : "WithRestart");
                         });

// posix_spawn has no umask of its own: a private tool is spawned under 077,
// and the caller's umask is back after run_tool however the tool ended, also
// when it never started.
TEST_F(Tools, APrivateToolGetsUmask077AndTheCallersUmaskIsBackOnEveryPath) {
    struct Case {
        const char* name;
        Argv argv;
        const char* ending;  // the stub's last line
        ToolOutcome result;
    };
    const Case cases[] = {
        {"exits 0", {"tool"}, "exit 0", exited(0)},
        {"exits 1", {"tool"}, "exit 1", exited(1)},
        {"killed", {"tool"}, "kill -KILL $$", killed(SIGKILL)},
        {"not on PATH", {"not-on-path"}, "", not_started(ENOENT)},
        {"no argument vector", {}, "", not_started(EINVAL)},
    };
    const std::string seen = scratch / "umask.seen";
    for (const mode_t before : {mode_t{022}, mode_t{0}, mode_t{027}}) {
        for (const bool private_files : {false, true}) {
            for (const Case& c : cases) {
                char mask_text[8];
                std::snprintf(mask_text, sizeof mask_text, "%04o", unsigned{before});
                SCOPED_TRACE(std::string(c.name) + (private_files ? ", private" : "") + ", umask " + mask_text);
                std::remove(seen.c_str());
                stub("tool", "umask > " + backup_test::shell_quote(seen) + "\n" + c.ending);
                const backup_test::ScopedUmask mask(before);
                EXPECT_EQ(run_tool(c.argv, ToolStart{.private_files = private_files}), c.result);
                EXPECT_EQ(backup_test::current_umask(), before);
                if (c.argv == Argv{"tool"}) {
                    char expected[8];
                    std::snprintf(expected, sizeof expected, "%04o\n", private_files ? 077u : unsigned{before});
                    EXPECT_EQ(read_file(seen).value_or("(not run)"), expected);
                }
            }
        }
    }
}

TEST_F(Tools, StartToolReturnsAtOnceAndLeavesNoChild) {
    const std::string go = scratch / "go";
    stub("notify", "while [ ! -e " + backup_test::shell_quote(go) + " ] && [ -d " + backup_test::shell_quote(scratch.path()) +
                       " ]; do /bin/sleep 0.01; done\n: > " +
                       backup_test::shell_quote(scratch / "finished"));
    start_tool({"notify", "Backup & Upload fertig", "Archiv: x.tar.gz"});
    // It has been started: its call is logged while it is still waiting.
    EXPECT_EQ(wait_for_calls(log), (std::vector<Call>{{"notify", "Backup & Upload fertig", "Archiv: x.tar.gz"}}));
    EXPECT_FALSE(backup_test::is_file(scratch / "finished"));
    EXPECT_TRUE(no_children_left()) << "the started tool is a child here and will linger as a zombie";
    ::close(::open(go.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
}

// The notification is never waited for, so it may write after the outcome
// frame: without a desktop session notify-send prints its D-Bus complaint.
// Nothing of the terminal is its: all three streams are /dev/null.
TEST_F(Tools, StartToolGivesTheNotificationDevNullForItsStreams) {
    const std::string out = scratch / "streams";
    // Read before any redirection of the shell's own, which would change them.
    stub("notify", "in=$(/bin/readlink /proc/$$/fd/0)\nout=$(/bin/readlink /proc/$$/fd/1)\n"
                   "err=$(/bin/readlink /proc/$$/fd/2)\nprintf '%s\\n' \"$in\" \"$out\" \"$err\" > " +
                       backup_test::shell_quote(out + ".tmp") + "\n/bin/mv " + backup_test::shell_quote(out + ".tmp") +
                       " " + backup_test::shell_quote(out));
    start_tool({"notify", "Backup & Upload fertig", "Archiv: x.tar.gz"});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!backup_test::is_file(out) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(read_file(out).value_or("(no record)"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(Tools, StartToolIgnoresAToolThatCannotStart) {
    start_tool({"not-on-path", "x"});
    start_tool({});
    EXPECT_TRUE(no_children_left());
}

TEST_F(Tools, StartToolGivesTheSameStart) {
    ParentSignals signals;
    ASSERT_TRUE(signals.ok());

    const std::string out = scratch / "signals";
    // Read with built-ins only: the shell blocks every signal around a fork of its own.
    stub("notify", "while IFS= read -r line; do case $line in Sig[BI]*) printf '%s\\n' \"$line\";; esac; done < /proc/$$/status > " +
                       backup_test::shell_quote(out + ".tmp") + "\n/bin/mv " + backup_test::shell_quote(out + ".tmp") + " " +
                       backup_test::shell_quote(out));
    start_tool({"notify"});
    signals.undo();

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!backup_test::is_file(out) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    const std::string status = read_file(out).value_or("");
    // One hexadecimal mask per line; bit n-1 stands for signal n.
    unsigned long long ignored = ~0ull;
    unsigned long long blocked = ~0ull;
    ASSERT_EQ(std::sscanf(status.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2) << status;
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status;
    EXPECT_EQ(blocked, 0u) << status;
}

}  // namespace
}  // namespace halvorn::backup
