// Ctrl+C and Ctrl+\ while a backup tool hangs, in the real program in a
// pseudo-terminal: the tool ends, and with it the run; the list goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/pty_harness.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/program_options.hpp"
#include "support/run_end.hpp"

namespace {

using namespace halvorn::testing;

// What a hung tool writes to the terminal once it runs: an operating-system
// command the terminal ignores, so the screen stays as the program drew it.
constexpr std::string_view hung_marker = "\033]5379;halvorn-test-hung\007";

const std::string copy_failed = "Fehler beim Kopieren/Packen!";
const std::string upload_failed = "Archiv erstellt, aber rclone Upload fehlgeschlagen!";
const std::string success = "Erfolg! 3 Objekte gepackt & hochgeladen.";

// A home with three sources and stand-ins for cp, tar, rclone and
// notify-send, the whole of them on the search path before the system's.
// Each tool notes its name in "calls" (notify-send, which runs on its own,
// in "notified"). `hung` waits at its first call: for good (a sleep that
// outlasts any test), or, with a release FIFO, until the test writes a line.
class HungTool : public ::testing::Test {
protected:
    TempDir scratch;
    std::string home = scratch.path() + "/home";
    std::string tools = scratch.path() + "/tools";
    std::unique_ptr<PtyProcess> pty;

    void SetUp() override {
        // The shell that Ctrl+\ ends may dump core; nobody wants the file.
        rlimit no_core{};
        ::getrlimit(RLIMIT_CORE, &no_core);
        no_core.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &no_core);
    }

    void start(const std::string& hung, bool released_by_fifo = false) {
        scratch.write_file("home/.config/hypr/hyprland.conf", "monitor=,preferred,auto,1\n");
        scratch.write_file("home/.zshrc", "export EDITOR=vim\n");
        scratch.write_file("home/.config/waybar/config", "{}\n");
        const std::string wait = released_by_fifo ? "read line < \"$TOOLS/release\"" : "exec /bin/sleep 20";
        // What each tool leaves: cp its destination, tar the archive.
        const std::pair<std::string, std::string> bodies[] = {
            {"cp", "for last; do :; done\n: > \"$last\""},
            {"tar", ": > \"$2\""},
            {"rclone", ":"},
        };
        for (const auto& [name, body] : bodies) {
            std::string script = "#!/bin/sh\nprintf '%s\\n' " + name + " >> \"$TOOLS/calls\"\n";
            if (name == hung) {
                script += "if [ ! -e \"$TOOLS/hung\" ]; then\n: > \"$TOOLS/hung\"\n"
                          "printf '\\033]5379;halvorn-test-hung\\007'\n" + wait + "\nfi\n";
            }
            scratch.write_file("tools/" + name, script + body + "\n");
        }
        scratch.write_file("tools/notify-send", "#!/bin/sh\nprintf '%s\\n' notify-send >> \"$TOOLS/notified\"\n");
        for (const char* name : {"cp", "tar", "rclone", "notify-send"}) make_executable(tools + "/" + name);
        if (released_by_fifo) {
            ASSERT_EQ(::mkfifo((tools + "/release").c_str(), 0600), 0);
        }

        PtyOptions options = program_options(program_env(home, tools));
        options.env.push_back("TOOLS=" + tools);
        pty = std::make_unique<PtyProcess>(options);
        ASSERT_TRUE(pty->wait_for_frames(1)) << pty->output();
    }

    std::string row(int r) { return pty->screen().row_text(r); }

    // Waits until the frame with `outcome` in the title is complete.
    bool wait_for_outcome(const std::string& outcome) {
        return pty->pump_until(
            [&] { return row(0).find(outcome) != std::string::npos && pty->output().ends_with("\033[?25l"); });
    }

    std::vector<std::string> lines(const std::string& name) const {
        std::vector<std::string> out;
        std::istringstream text(read_file(tools + "/" + name).value_or(""));
        for (std::string line; std::getline(text, line);) out.push_back(line);
        return out;
    }

    // Down, and its frame: every key typed before it has been acted on.
    void settle() {
        const std::size_t frames = pty->frames();
        pty->send("\033[B");
        ASSERT_TRUE(pty->pump_until([&] { return pty->frames() > frames && row(2).rfind("│>> ", 0) == 0; }))
            << pty->screen().text();
    }
};

struct InterruptCase {
    const char* name;
    const char* key;
    const char* hung;
    std::vector<std::string> calls;  // the tools started, in order
    std::string outcome;
};
void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class InterruptedTool : public HungTool, public ::testing::WithParamInterface<InterruptCase> {};

// The key ends the hung tool and the run at once: no later tool starts, the
// outcome is that of the step it ended, and the staging folder is gone. The
// `b` typed before the key goes with it, as the terminal discards what was
// typed before an interrupt. Afterwards the list is in raw mode again: the
// same keys there change nothing.
TEST_P(InterruptedTool, EndsTheToolAndTheRun) {
    const InterruptCase& c = GetParam();
    start(c.hung);
    pty->send("b");
    ASSERT_TRUE(pty->wait_for_output(hung_marker)) << pty->output();
    pty->send("b");
    // The b is in the terminal's input before the key arrives.
    pty->pump_until([] { return false; }, std::chrono::milliseconds(50));
    pty->send(c.key);
    ASSERT_TRUE(wait_for_outcome(c.outcome)) << pty->screen().text();
    EXPECT_EQ(lines("calls"), c.calls);
    EXPECT_FALSE(staging_left(home));
    const auto attrs = pty->attributes();
    EXPECT_FALSE(attrs.signals);
    EXPECT_FALSE(attrs.echo);
    EXPECT_FALSE(attrs.canonical);

    pty->send("\x03\x1c");
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(lines("calls"), c.calls) << "a run started after the interrupt";
    EXPECT_NE(row(0).find(c.outcome), std::string::npos) << row(0);
    EXPECT_EQ(lines("notified"), std::vector<std::string>{});
    quit(*pty);
}

const std::vector<std::string> copy_calls = {"cp"};
const std::vector<std::string> pack_calls = {"cp", "cp", "cp", "tar"};
const std::vector<std::string> upload_calls = {"cp", "cp", "cp", "tar", "rclone"};

INSTANTIATE_TEST_SUITE_P(
    Keys, InterruptedTool,
    ::testing::Values(InterruptCase{"CtrlCDuringACopy", "\x03", "cp", copy_calls, copy_failed},
                      InterruptCase{"CtrlBackslashDuringACopy", "\x1c", "cp", copy_calls, copy_failed},
                      InterruptCase{"CtrlCDuringThePacking", "\x03", "tar", pack_calls, copy_failed},
                      InterruptCase{"CtrlBackslashDuringThePacking", "\x1c", "tar", pack_calls, copy_failed},
                      InterruptCase{"CtrlCDuringTheUpload", "\x03", "rclone", upload_calls, upload_failed},
                      InterruptCase{"CtrlBackslashDuringTheUpload", "\x1c", "rclone", upload_calls, upload_failed}),
    NameField{});

// With the signal characters on during the run, any other key typed then
// still waits for the run's end: a b starts exactly one more run.
TEST_F(HungTool, ABTypedDuringARunStartsOneRunAfterIt) {
    start("cp", true);
    // Held open for both ends to the end of the test: the tool's open never
    // blocks, and its read waits for the line.
    const int release = ::open((tools + "/release").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(release, 0);
    const std::unique_ptr<const int, void (*)(const int*)> release_guard(&release, [](const int* fd) { ::close(*fd); });
    pty->send("b");
    ASSERT_TRUE(pty->wait_for_output(hung_marker)) << pty->output();
    pty->send("b");
    pty->pump_until([] { return false; }, std::chrono::milliseconds(50));
    ASSERT_EQ(::write(release, "go\n", 3), 3);

    const std::vector<std::string> one_run = {"cp", "cp", "cp", "tar", "rclone"};
    std::vector<std::string> two_runs = one_run;
    two_runs.insert(two_runs.end(), one_run.begin(), one_run.end());
    ASSERT_TRUE(pty->pump_until([&] { return lines("calls").size() >= two_runs.size(); })) << pty->screen().text();
    ASSERT_TRUE(wait_for_outcome(success)) << pty->screen().text();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(lines("calls"), two_runs);
    EXPECT_FALSE(staging_left(home));
    quit(*pty);
}

}  // namespace
