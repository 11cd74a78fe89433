// A whole backup run of the real program in a pseudo-terminal: `b` with the
// real cp, tar and rclone (a local alias remote), the messages on screen in
// their order, the outcome in the title.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/catalogue.hpp"
#include "app/exists.hpp"
#include "harness/frame_check.hpp"
#include "harness/multiplexer.hpp"
#include "harness/pty_harness.hpp"
#include "harness/vterm_screen.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/program_options.hpp"
#include "support/run_end.hpp"
#include "tui/buffer.hpp"
#include "ui/screen.hpp"

namespace {

using namespace halvorn;
using namespace halvorn::testing;

constexpr int rows = 20;
constexpr int cols = 100;

// Markers the wrappers write to the shared terminal just before the real tool
// starts: an operating-system command the terminal ignores, so the screen
// stays as the program drew it while the byte stream shows the order.
constexpr std::string_view cp_marker = "\033]5379;halvorn-test-cp\007";
constexpr std::string_view rclone_marker = "\033]5379;halvorn-test-rclone\007";

// What a terminal shows after exactly `bytes`.
std::string screen_after(std::string_view bytes) {
    VtermScreen screen(rows, cols);
    screen.feed(bytes);
    return screen.text();
}

TEST(BackupE2E, BShowsEachMessageBeforeItsToolAndEndsWithTheSuccess) {
    TempDir scratch;
    const std::string home = scratch.path() + "/home";
    const std::string tools = scratch.path() + "/tools";
    // Three of the nine sources (all selected at start) exist; one is linked.
    scratch.write_file("dotfiles/hypr/hyprland.conf", "monitor=,preferred,auto,1\n");
    scratch.symlink("../../dotfiles/hypr", "home/.config/hypr");
    scratch.write_file("home/.zshrc", "export EDITOR=vim\n");
    scratch.write_file("home/.config/waybar/config", "{}\n");
    scratch.write_file("rclone.conf", "[Raspberry PI]\ntype = alias\nremote = " + scratch.path() + "/pi\n");
    scratch.make_dir("pi");

    scratch.write_file("tools/cp", "#!/bin/sh\nprintf '" + std::string("\\033]5379;halvorn-test-cp\\007") +
                                       "'\nexec /usr/bin/cp \"$@\"\n");
    scratch.write_file("tools/rclone", "#!/bin/sh\nprintf '" + std::string("\\033]5379;halvorn-test-rclone\\007") +
                                           "'\nexec /usr/bin/rclone \"$@\"\n");
    scratch.write_file("tools/notify-send", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\"\n"
                                            "/bin/mv \"$0.args.tmp\" \"$0.args\"\n");
    for (const char* name : {"cp", "rclone", "notify-send"}) make_executable(tools + "/" + name);

    PtyOptions options = program_options(backup_env(home, tools, scratch.path()));
    options.rows = rows;
    options.cols = cols;
    PtyProcess pty(options);
    ASSERT_TRUE(pty.wait_for_frames(1)) << pty.output();

    pty.send("b");
    const std::string success = "Erfolg! 3 Objekte gepackt & hochgeladen.";
    ASSERT_TRUE(pty.wait_for_screen_text(success, std::chrono::seconds(20))) << pty.screen().text();
    EXPECT_NE(pty.screen().row_text(0).find(" Halvorn | " + success + " "), std::string::npos)
        << pty.screen().row_text(0);

    const std::string& output = pty.output();
    const std::size_t first_cp = output.find(cp_marker);
    const std::size_t upload = output.find(rclone_marker);
    ASSERT_NE(first_cp, std::string::npos);
    ASSERT_NE(upload, std::string::npos);
    ASSERT_LT(first_cp, upload);
    const std::string before_cp = screen_after(std::string_view(output).substr(0, first_cp));
    EXPECT_NE(before_cp.find("Sichere ausgewählte Dateien..."), std::string::npos) << before_cp;
    const std::string before_upload = screen_after(std::string_view(output).substr(0, upload));
    EXPECT_NE(before_upload.find("Packen erfolgreich. Lade mit rclone hoch..."), std::string::npos) << before_upload;
    // Three copies, then the upload.
    std::size_t copies = 0;
    for (std::size_t at = output.find(cp_marker); at != std::string::npos; at = output.find(cp_marker, at + 1)) {
        ++copies;
        EXPECT_LT(at, upload);
    }
    EXPECT_EQ(copies, 3u);

    // The archive is kept, uploaded, and announced by its file name.
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(home + "/Backups"))
        kept.push_back(entry.path().filename().string());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_regular_file(scratch.path() + "/pi/vossel/" + kept[0])) << kept[0];
    const std::string args_path = tools + "/notify-send.args";
    ASSERT_TRUE(pty.pump_until([&] { return std::filesystem::exists(args_path); }));
    EXPECT_EQ(read_file(args_path).value_or(""), "Backup & Upload fertig\nArchiv: " + kept[0] + "\n");

    pty.send("q");
    const int status = pty.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A parent that ignores SIGCHLD (some launchers and service managers do)
// hands that on through exec; the kernel would then reap every tool itself
// and no run could learn how one ended. Started so, a run still succeeds.
TEST(BackupE2E, ARunStartedWithSIGCHLDIgnoredStillLearnsHowItsToolsEnded) {
    TempDir scratch;
    const std::string home = scratch.path() + "/home";
    scratch.write_file("home/.zshrc", "export EDITOR=vim\n");
    scratch.write_file("rclone.conf", "[Raspberry PI]\ntype = alias\nremote = " + scratch.path() + "/pi\n");
    scratch.make_dir("pi");
    scratch.write_file("tools/notify-send", "#!/bin/sh\nexit 0\n");
    make_executable(scratch.path() + "/tools/notify-send");

    PtyOptions options = program_options(backup_env(home, scratch.path() + "/tools", scratch.path()));
    // bash leaves SIGCHLD ignored (dash does not), and exec keeps an ignored
    // disposition.
    options.argv = {"/bin/bash", "-c", "trap '' CHLD; exec \"$0\"", halvorn_binary()};
    options.rows = rows;
    options.cols = cols;
    PtyProcess pty(options);
    ASSERT_TRUE(pty.wait_for_frames(1)) << pty.output();

    pty.send("b");
    const std::string success = "Erfolg! 1 Objekte gepackt & hochgeladen.";
    EXPECT_TRUE(pty.wait_for_screen_text(success, std::chrono::seconds(20))) << pty.screen().text();
    pty.send("q");
    const int status = pty.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------------------
// The tools share the terminal: what they print and what they change in its
// modes must be gone once the run is over.

// A home with one source, a local alias remote and a silent notify-send; `cp`
// is a wrapper around the real one whose shell lines run first.
class ToolSharesTheTerminal : public ::testing::Test {
protected:
    TempDir scratch;
    std::string home = scratch.path() + "/home";
    std::string tools = scratch.path() + "/tools";
    std::unique_ptr<PtyProcess> pty;
    // Shell lines run before the program, on the normal screen (none: the program alone).
    std::string shell_before;
    // What notify-send does.
    std::string notify_body = "exit 0";
    // The rclone configuration is encrypted with this password (none: plain).
    std::string config_password;

    void start(const std::string& cp_prelude, bool with_source = true) {
        if (with_source) scratch.write_file("home/.zshrc", "export EDITOR=vim\n");
        scratch.make_dir("home");
        scratch.write_file("rclone.conf", "[Raspberry PI]\ntype = alias\nremote = " + scratch.path() + "/pi\n");
        scratch.make_dir("pi");
        if (!config_password.empty()) encrypt_rclone_config();
        scratch.write_file("tools/cp", "#!/bin/sh\n" + cp_prelude + "\nexec /usr/bin/cp \"$@\"\n");
        scratch.write_file("tools/notify-send", "#!/bin/sh\n" + notify_body + "\n");
        for (const char* name : {"cp", "notify-send"}) make_executable(tools + "/" + name);
        PtyOptions options = program_options(backup_env(home, tools, scratch.path()));
        if (!shell_before.empty()) options.argv = {"/bin/sh", "-c", shell_before + "\nexec \"$0\"", halvorn_binary()};
        options.rows = rows;
        options.cols = cols;
        pty = std::make_unique<PtyProcess>(options);
        ASSERT_TRUE(pty->wait_for_frames(1)) << pty->output();
    }

    // `rclone config` in a terminal of its own, as a user sets the password.
    void encrypt_rclone_config() {
        PtyOptions options;
        options.argv = {"/usr/bin/rclone", "config"};
        options.env = backup_env(home, "", scratch.path());
        PtyProcess config(options);
        std::size_t seen = 0;
        const auto answer = [&](std::string_view prompt, const std::string& reply) {
            ASSERT_TRUE(config.pump_until([&] { return config.output().find(prompt, seen) != std::string::npos; },
                                          std::chrono::seconds(20)))
                << config.output();
            seen = config.output().find(prompt, seen) + prompt.size();
            config.send(reply + "\r");
        };
        // Set a password, add one, twice the password, back, quit.
        for (const auto& [prompt, reply] : std::vector<std::pair<std::string_view, std::string>>{
                 {"e/n/d/r/c/s/q>", "s"},
                 {"a/q>", "a"},
                 {"password:", config_password},
                 {"password:", config_password},
                 {"c/u/q>", "q"},
                 {"e/n/d/r/c/s/q>", "q"}}) {
            answer(prompt, reply);
        }
        const int status = config.wait_exit(std::chrono::seconds(20));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << config.output();
        ASSERT_NE(read_file(scratch.path() + "/rclone.conf").value_or("").find("RCLONE_ENCRYPT_V0"), std::string::npos);
    }

    // Presses b and waits until the outcome frame is complete.
    void run_backup(const std::string& outcome) {
        pty->send("b");
        ASSERT_TRUE(pty->pump_until(
            [&] {
                return pty->screen().row_text(0).find(outcome) != std::string::npos &&
                       pty->output().ends_with("\033[?25l");
            },
            std::chrono::seconds(20)))
            << pty->screen().text();
    }

    // The frame the program draws for `status` with the fixture's files as they are now.
    tui::Buffer expected_frame(const std::string& status, std::size_t highlighted = 0) const {
        app::App app = app::make_app(app::build_catalogue(home), status);
        app.list_cursor = highlighted;
        tui::Buffer buffer(tui::Rect{0, 0, cols, rows});
        tui::Frame frame{buffer, buffer.area()};
        ui::draw_screen(frame, app, app::existence_marks(app.sources));
        return buffer;
    }

    // Waits until the outcome frame is complete, without pressing b.
    bool wait_for_outcome(const std::string& outcome) {
        return pty->pump_until(
            [&] {
                return pty->screen().row_text(0).find(outcome) != std::string::npos &&
                       pty->output().ends_with("\033[?25l");
            },
            std::chrono::seconds(20));
    }

    // Moves the mouse along a row while a tool reads its line; what the
    // terminal typed for it (nothing, while mouse reporting is off).
    std::string sweep_mouse() {
        std::string typed;
        for (int col = 11; col < 20; ++col) typed += pty->move_mouse(5, col);
        return typed;
    }
};

TEST_F(ToolSharesTheTerminal, WhatAToolPrintsIsGoneFromTheOutcomeScreen) {
    // Raw mode has no output processing: each newline steps down a row without
    // going back to the left edge, so the lines land across the box. The
    // colour is left switched on, as a tool killed mid-message leaves it.
    start("printf '\\033[1;31mcp: first line of noise\\nsecond line of noise\\nthird line of noise\\n' >&2");
    const std::string success = "Erfolg! 1 Objekte gepackt & hochgeladen.";
    run_backup(success);
    ASSERT_NE(pty->output().find("second line of noise"), std::string::npos) << "the wrapper printed nothing";

    EXPECT_EQ(screen_mismatch(pty->screen(), expected_frame(success)), "") << pty->screen().text();
    quit(*pty);
}

TEST_F(ToolSharesTheTerminal, AToolThatResetsTheModesLeavesKeysWorkingWithoutEnter) {
    start("stty sane");
    run_backup("Erfolg! 1 Objekte gepackt & hochgeladen.");
    const auto attrs = pty->attributes();
    EXPECT_FALSE(attrs.echo);
    EXPECT_FALSE(attrs.canonical);
    EXPECT_FALSE(attrs.signals);

    // One Down and nothing else: in line mode it would wait for an Enter.
    pty->send("\033[B");
    EXPECT_TRUE(pty->pump_until([&] { return pty->screen().row_text(2).rfind("│>> ", 0) == 0; }, 2000ms))
        << pty->screen().text();
    quit(*pty);
}

// The mouse modes the program turns on whose last word in `out` is not "on"; empty when all are on.
std::string mouse_modes_off(const std::string& out) {
    std::string off;
    for (const char* mode : {"1000", "1002", "1003", "1015", "1006"}) {
        const std::size_t on_at = out.rfind(std::string("\033[?") + mode + "h");
        const std::size_t off_at = out.rfind(std::string("\033[?") + mode + "l");
        if (on_at == std::string::npos || (off_at != std::string::npos && off_at > on_at)) off += mode + std::string(" ");
    }
    return off;
}

struct ModesCase {
    const char* name;
    const char* cp_prelude;
    std::string_view printed;  // what the prelude writes to the terminal
    friend void PrintTo(const ModesCase& c, std::ostream* os) { *os << c.name; }
};

class ToolModes : public ToolSharesTheTerminal, public ::testing::WithParamInterface<ModesCase> {};

// After the run the session is whole: the alternate screen shows the outcome,
// mouse reporting is on; and `q` still brings back the user's normal screen
// with its cursor where the shell left it.
TEST_P(ToolModes, AreTheSessionsAgainAfterTheRunAndTheCloseBringsBackTheShell) {
    shell_before = "printf 'user@host:~$ ls\\nDokumente  Bilder\\nuser@host:~$ halvorn'";
    start(GetParam().cp_prelude);
    const std::string& output = pty->output();
    VtermScreen shell(rows, cols);
    shell.feed(std::string_view(output).substr(0, output.find("\033[?1049h")));
    ASSERT_NE(shell.text().find("Dokumente  Bilder"), std::string::npos) << shell.text();

    const std::string success = "Erfolg! 1 Objekte gepackt & hochgeladen.";
    run_backup(success);
    ASSERT_NE(output.find(GetParam().printed, output.find("\033[?1049h") + 1), std::string::npos)
        << "the wrapper printed nothing";
    EXPECT_TRUE(pty->screen().alt_screen());
    EXPECT_EQ(screen_mismatch(pty->screen(), expected_frame(success)), "") << pty->screen().text();
    EXPECT_EQ(mouse_modes_off(output), "");
    // A later frame writes only what changed: it lands where it belongs too.
    const std::size_t frames = pty->frames();
    pty->send("\033[B");
    ASSERT_TRUE(pty->wait_for_frames(frames + 1));
    EXPECT_EQ(screen_mismatch(pty->screen(), expected_frame(success, 1)), "") << pty->screen().text();
    // The same bytes replayed: tmux must show that frame cell for cell, GNU
    // screen (which reads no 24-bit colour) its characters.
    const std::string replay = output;
    for (const Multiplexer m : {Multiplexer::Tmux, Multiplexer::GnuScreen}) {
        ASSERT_TRUE(installed(m)) << program_of(m) << " is needed (scripts/test-deps install)";
        PrintedIn shown(m, scratch, std::string("replay-") + program_of(m), cols, rows, replay);
        PtyProcess& terminal = shown.terminal();
        std::string why;
        terminal.pump_until([&] {
            why = m == Multiplexer::Tmux ? screen_mismatch(terminal.screen(), expected_frame(success, 1))
                                         : text_mismatch(terminal.screen(), expected_frame(success, 1));
            return why.empty();
        });
        EXPECT_EQ(why, "") << program_of(m) << "\n" << terminal.screen().text();
    }

    quit(*pty);
    EXPECT_FALSE(pty->screen().alt_screen());
    EXPECT_EQ(pty->screen().text(), shell.text());
    EXPECT_EQ(pty->screen().cursor(), shell.cursor());
}

INSTANTIATE_TEST_SUITE_P(
    ToolSharesTheTerminal, ToolModes,
    ::testing::Values(
        // Changes nothing: the session's own second switch must not lose the shell's cursor.
        ModesCase{"Untouched", ":", ""},
        // Back on the normal screen with mouse reporting off, as `tput rmcup` and a reset leave it.
        ModesCase{"LeftOff", "printf '\\033[?1049l\\033[?1006l\\033[?1015l\\033[?1003l\\033[?1002l\\033[?1000l'",
                  "\033[?1049l\033[?1006l\033[?1015l\033[?1003l\033[?1002l\033[?1000l"},
        // Insert mode on: every cell written pushes the rest of its row right.
        ModesCase{"InsertMode", "printf '\\033[4h'", "\033[4h"},
        // Origin mode in a scroll region: every cursor move counts from the
        // region's top and stays inside it.
        ModesCase{"OriginModeInAScrollRegion", "printf '\\033[5;10r\\033[?6h'", "\033[5;10r\033[?6h"}),
    NameField{});

TEST_F(ToolSharesTheTerminal, ARunThatStartsNoToolKeepsItsFramesMinimal) {
    // No source exists: no tool runs.
    start("echo cp ran >&2", false);
    const std::size_t mark = pty->output().size();
    const std::string nothing = "Keine der gewählten Quellen existiert!";
    run_backup(nothing);
    // Only the title changed; the rest of the box was not written again.
    const std::string run_bytes = pty->output().substr(mark);
    EXPECT_EQ(run_bytes.find("cp ran"), std::string::npos);
    EXPECT_EQ(run_bytes.find("└"), std::string::npos) << ::testing::PrintToString(run_bytes);
    EXPECT_EQ(run_bytes.find("Hyprland Config"), std::string::npos) << ::testing::PrintToString(run_bytes);
    EXPECT_EQ(screen_mismatch(pty->screen(), expected_frame(nothing)), "") << pty->screen().text();
    quit(*pty);
}

// notify-send is not waited for. Without a desktop session it complains on
// its standard error after the outcome frame, which ends in the bottom-right
// cell: a line there would scroll the title bar away.
TEST_F(ToolSharesTheTerminal, TheNotificationWritesNothingOnTheScreen) {
    notify_body = "/bin/sleep 0.2\nprintf 'Cannot autolaunch D-Bus without X11 $DISPLAY\\n' >&2\n: > \"$0.done\"";
    start(":");
    const std::string success = "Erfolg! 1 Objekte gepackt & hochgeladen.";
    run_backup(success);
    // The notification writes to no pipe the test reads: look every 20 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!std::filesystem::exists(tools + "/notify-send.done") && std::chrono::steady_clock::now() < deadline) {
        pty->pump_until([] { return false; }, std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(tools + "/notify-send.done"));
    // A key's frame comes after whatever the notification wrote before it ended.
    const std::size_t frames = pty->frames();
    pty->send("x");
    ASSERT_TRUE(pty->wait_for_frames(frames + 1));
    EXPECT_EQ(pty->output().find("D-Bus"), std::string::npos);
    EXPECT_EQ(screen_mismatch(pty->screen(), expected_frame(success)), "") << pty->screen().text();
    quit(*pty);
}

// A tool that asks for a line on the shared terminal, as rclone asks for the
// password of an encrypted configuration: line input, echo and signal
// characters on, and a carriage return read as the end of the line. The line
// is kept next to the wrapper.
constexpr const char* prompt_prelude =
    "stty icanon isig echo icrnl\nprintf 'Passwort: '\nIFS= read -r line\nprintf '%s' \"$line\" > \"$0.line\"";

struct PromptKey {
    const char* name;
    const char* key;
    friend void PrintTo(const PromptKey& c, std::ostream* os) { *os << c.name; }
};

class KeyAtAToolsPrompt : public ToolSharesTheTerminal, public ::testing::WithParamInterface<PromptKey> {
protected:
    void SetUp() override {
        // The shell that Ctrl+\ ends may dump core; nobody wants the file.
        rlimit no_core{};
        ::getrlimit(RLIMIT_CORE, &no_core);
        no_core.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &no_core);
    }
};

// With signal characters on, the key raises its signal in the whole
// foreground group: it ends the tool, while the program goes on and reports
// the failed copy.
TEST_P(KeyAtAToolsPrompt, EndsTheToolAndTheRunReportsTheFailedCopy) {
    start(prompt_prelude);
    pty->send("b");
    ASSERT_TRUE(pty->wait_for_output("Passwort: ")) << pty->output();
    pty->send(GetParam().key);
    const std::string failed = "Fehler beim Kopieren/Packen!";
    ASSERT_TRUE(wait_for_outcome(failed)) << pty->screen().text();
    EXPECT_FALSE(std::filesystem::exists(tools + "/cp.line")) << "the tool read a line instead of ending";
    EXPECT_FALSE(staging_left(home));
    const auto attrs = pty->attributes();
    EXPECT_FALSE(attrs.echo);
    EXPECT_FALSE(attrs.canonical);
    EXPECT_FALSE(attrs.signals);
    EXPECT_EQ(screen_mismatch(pty->screen(), expected_frame(failed)), "") << pty->screen().text();
    quit(*pty);
}

INSTANTIATE_TEST_SUITE_P(ToolSharesTheTerminal, KeyAtAToolsPrompt,
                         ::testing::Values(PromptKey{"CtrlC", "\x03"}, PromptKey{"CtrlBackslash", "\x1c"}),
                         NameField{});

// The mouse moved over the window while a tool reads a line types nothing
// into it; the list takes motion reports again once the tool has ended.
TEST_F(ToolSharesTheTerminal, MouseReportingIsOffWhileAToolReadsALine) {
    start(prompt_prelude);
    ASSERT_NE(pty->move_mouse(5, 10), "") << "motion reports are on while the list is shown";
    pty->send("b");
    ASSERT_TRUE(pty->wait_for_output("Passwort: ")) << pty->output();
    EXPECT_EQ(sweep_mouse(), "");
    pty->send("geheim\r");
    const std::string success = "Erfolg! 1 Objekte gepackt & hochgeladen.";
    ASSERT_TRUE(wait_for_outcome(success)) << pty->screen().text();
    EXPECT_EQ(read_file(tools + "/cp.line").value_or(""), "geheim");
    EXPECT_NE(pty->move_mouse(6, 10), "") << "motion reports stay off after the tool";
    EXPECT_EQ(screen_mismatch(pty->screen(), expected_frame(success)), "") << pty->screen().text();
    quit(*pty);
}

// The real rclone with an encrypted configuration asks for its password on
// the shared terminal. A mouse moved meanwhile must type nothing into it.
TEST_F(ToolSharesTheTerminal, TheMouseTypesNothingIntoRclonesPasswordPrompt) {
    config_password = "geheim";
    start(":");
    pty->send("b");
    ASSERT_TRUE(pty->wait_for_output("password:", std::chrono::seconds(20))) << pty->output();
    // Typed before rclone switched line input on, the carriage return would
    // stay a plain byte in the raw input and never end the line.
    ASSERT_TRUE(pty->pump_until([&] { return pty->attributes().canonical; }));
    EXPECT_EQ(sweep_mouse(), "");
    pty->send("geheim\r");
    const std::string success = "Erfolg! 1 Objekte gepackt & hochgeladen.";
    ASSERT_TRUE(wait_for_outcome(success)) << pty->screen().text();
    std::vector<std::string> uploaded;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path() + "/pi/vossel"))
        uploaded.push_back(entry.path().filename().string());
    EXPECT_EQ(uploaded.size(), 1u);
    quit(*pty);
}

}  // namespace
