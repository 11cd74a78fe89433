// The real program in a pseudo-terminal, its screen read through libvterm.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/pty_harness.hpp"
#include "support/files.hpp"
#include "support/key.hpp"
#include "support/program_options.hpp"
#include "support/screen_rows.hpp"

namespace {

using namespace halvorn::testing;

constexpr std::string_view start_sequence =
    "\033[?1049h\033[?1000h\033[?1002h\033[?1003h\033[?1015h\033[?1006h";
constexpr std::string_view close_sequence =
    "\033[?1049l\033[?1006l\033[?1015l\033[?1003l\033[?1002l\033[?1000l\033[?25h";

// `text` cut or padded with blanks to `columns` characters (all one column wide).
std::string fit(const std::string& text, std::size_t columns) {
    std::string out;
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size() && count < columns; ++count) {
        std::size_t len = 1;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0) len = 4; else if (c >= 0xE0) len = 3; else if (c >= 0xC0) len = 2;
        out.append(text, i, len);
        i += len;
    }
    return out + std::string(columns - count, ' ');
}

class Halvorn : public ::testing::Test {
protected:
    TempDir home;
    std::unique_ptr<PtyProcess> pty;

    std::string home_dir;  // HOME when not empty, else home.path()
    std::string path_first;  // a folder searched before /usr/bin:/bin when not empty

    std::vector<std::string> base_env() const {
        return program_env(home_dir.empty() ? home.path() : home_dir, path_first);
    }
    void start(int rows = 20, int cols = 100) {
        PtyOptions o = program_options(base_env());
        o.rows = rows;
        o.cols = cols;
        pty = std::make_unique<PtyProcess>(o);
        ASSERT_TRUE(pty->wait_for_frames(1)) << pty->output();
    }
    std::string row(int r) { return pty->screen().row_text(r); }
    // 0-based source index of the highlighted row, from the ">> " gutter.
    int highlighted() {
        for (int r = 1; r < pty->screen().rows() - 1; ++r)
            if (row(r).rfind("│>> ", 0) == 0) return r - 1;
        return -1;
    }
    bool checked(int source_row) { return row(source_row + 1).substr(0, 10).find("[X]") != std::string::npos; }
    int quit() {
        pty->send("q");
        return pty->wait_exit();
    }
};

TEST_F(Halvorn, FirstScreenAtHundredByTwenty) {
    home.make_dir("dotfiles/hypr");
    home.symlink(home.path() + "/dotfiles/hypr", ".config/hypr");      // a link to a folder exists
    home.symlink(home.path() + "/dotfiles/missing", ".local/share/Terraria");  // a dangling link does not
    home.write_file(".zshrc", "export A=1\n");
    start();
    VtermScreen& s = pty->screen();
    EXPECT_TRUE(s.alt_screen());
    EXPECT_FALSE(s.cursor_visible());

    EXPECT_EQ(row(0), box_top(help_title, 100));
    const std::string hypr = ">> [X] ✔ Hyprland Config    | Gefunden        | Quelle: " + home.path() + "/.config/hypr";
    EXPECT_EQ(row(1), "│" + fit(hypr, 98) + "│");
    const std::string terraria = "   [X] ✘ Terraria Saves     | Nicht gefunden  | Quelle: " + home.path() + "/.local/share/Terraria";
    EXPECT_EQ(row(2), "│" + fit(terraria, 98) + "│");  // cut at the border
    EXPECT_NE(row(3).find("[X] ✔ Zsh Config         | Gefunden        | Quelle: "), std::string::npos);
    for (int r = 10; r <= 18; ++r) EXPECT_EQ(row(r), "│" + std::string(98, ' ') + "│") << r;
    EXPECT_EQ(row(19), box_bottom(100));

    // The highlight bar: bold, green on RGB 40,40,40 from the first to the last inner column.
    for (int c = 1; c <= 98; ++c) {
        ScreenCell cell = s.cell(1, c);
        EXPECT_TRUE(cell.bold) << c;
        EXPECT_EQ(cell.fg, (ScreenColor{ScreenColor::Kind::Indexed, 2})) << c;
        EXPECT_EQ(cell.bg, (ScreenColor{ScreenColor::Kind::Rgb, 0, 40, 40, 40})) << c;
    }
    // A missing source: red, default background, not bold; the border plain.
    // Its blanks show only their background, so they may be left unwritten.
    int red = 0;
    for (int c = 1; c <= 98; ++c) {
        ScreenCell cell = s.cell(2, c);
        EXPECT_FALSE(cell.bold) << c;
        EXPECT_EQ(cell.bg.kind, ScreenColor::Kind::Default) << c;
        EXPECT_FALSE(cell.reverse || cell.underline) << c;
        if (cell.chars.empty() || cell.chars == U" ") continue;
        EXPECT_EQ(cell.fg, (ScreenColor{ScreenColor::Kind::Indexed, 1})) << c;
        ++red;
    }
    EXPECT_GT(red, 60);
    EXPECT_EQ(s.cell(1, 0).fg.kind, ScreenColor::Kind::Default);
    EXPECT_EQ(s.cell(0, 5).fg.kind, ScreenColor::Kind::Default);
    EXPECT_EQ(quit(), 0);
}

TEST_F(Halvorn, ArrowsWrapAroundAndSpaceToggles) {
    start();
    struct Step {
        std::string bytes;
        int highlighted;
    } steps[] = {
        {"\033[A", 8},  // Up on the first row wraps to the ninth
        {"\033[B", 0},  // Down on the ninth wraps to the first
        {"\033OB", 1},  // the SS3 form works the same
        {"\033[B", 2}, {"\033[B", 3}, {"\033[B", 4},
        {"\033OA", 3},
    };
    for (const Step& step : steps) {
        key(*pty, step.bytes);
        EXPECT_EQ(highlighted(), step.highlighted) << ::testing::PrintToString(step.bytes);
    }
    key(*pty, " ");
    EXPECT_FALSE(checked(3));
    EXPECT_TRUE(checked(2));
    key(*pty, " ");
    EXPECT_TRUE(checked(3));
    EXPECT_EQ(quit(), 0);
}

TEST_F(Halvorn, OtherInputChangesNothingButCausesAFrame) {
    start();
    key(*pty, " ");  // source 1 unchecked: something to compare against
    const std::string before = pty->screen().text();
    const char* inputs[] = {
        "B", "Q", "x", "\033", "\r", "\t", "\033[C", "\033[D", "\033OP", "\033[15~", "\033[5~",
        "\x03",              // Ctrl+C
        "\x1a",              // Ctrl+Z
        "\x1c",              // Ctrl+backslash
        "\033[<0;10;5M",     // SGR mouse press
        "\033[<0;10;5m",     // and release
        "\033[<35;20;6M",    // motion
        "\033[<64;3;3M",     // wheel
        "\033[32;10;5M",     // urxvt form
        "\033[M #%",         // legacy form
        "\033[I", "\033[O",  // focus
        "\xff",              // undecodable: dropped, still no key
    };
    for (const char* input : inputs) {
        if (std::string_view(input) == "\xff") {
            pty->send(input);
            continue;  // a dropped byte is no event, so no frame follows
        }
        key(*pty, input);
        EXPECT_EQ(pty->screen().text(), before) << ::testing::PrintToString(std::string(input));
    }
    EXPECT_EQ(waitpid(pty->pid(), nullptr, WNOHANG), 0) << "a key ended the program";
    key(*pty, "\033[B");
    EXPECT_EQ(highlighted(), 1);
    EXPECT_EQ(quit(), 0);
}

// Replies a terminal sends to queries (some other program's): a colour
// report holding a "b", a PM holding "q", tmux's version holding a blank,
// CSI reports. None of them acts: no tool starts, screen and selection stay.
TEST_F(Halvorn, TerminalRepliesNeverAct) {
    home.make_dir(".config/hypr");  // something a run would copy
    home.make_dir("tools");
    for (const char* tool : {"cp", "tar", "rclone", "notify-send"}) {
        const std::string path = home.path() + "/tools/" + tool;
        home.write_file("tools/" + std::string(tool), "#!/bin/sh\necho \"$0\" >>\"$HOME/tools.log\"\nexit 0\n");
        ASSERT_NO_FATAL_FAILURE(make_executable(path));
    }
    path_first = home.path() + "/tools";
    start();
    const std::string before = pty->screen().text();
    const auto unchanged = [&](const std::string& what) {
        EXPECT_EQ(pty->screen().text(), before) << what;
        EXPECT_EQ(waitpid(pty->pid(), nullptr, WNOHANG), 0) << what << " ended the program";
    };
    // Each control string is one event, so one frame.
    for (const char* reply : {"\033]11;rgb:1e1e/1e1e/2e2e\007", "\033^x q\033\\", "\033P>|tmux 3.3a\033\\",
                              "\033_Gi=31;OK\033\\", "\033Xb q\007"}) {
        key(*pty, reply);
        unchanged(::testing::PrintToString(std::string(reply)));
    }
    // CSI reports are dropped without an event; focus afterwards makes the frame.
    for (const char* reply : {"\033[?64;1c", "\033[12;40R", "\033[?1;2$y", "\033[?1u"}) {
        pty->send(reply);
        key(*pty, "\033[I");
        unchanged(::testing::PrintToString(std::string(reply)));
    }
    // A reply split by a pause longer than the 30 ms settle is still one string.
    pty->send("\033]11;rgb:1e1e/1");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    key(*pty, "e1e/2e2e\007");
    unchanged("split reply");
    // One that never ends is over after a second of quiet: its "b q" never act.
    const std::size_t frames = pty->frames();
    pty->send("\033]11;b q");
    EXPECT_FALSE(pty->wait_for_frames(frames + 1, std::chrono::milliseconds(600)));
    EXPECT_TRUE(pty->wait_for_frames(frames + 1, std::chrono::milliseconds(2000)));
    unchanged("unterminated reply");
    // Keys work again at once.
    key(*pty, "\033[B");
    EXPECT_EQ(highlighted(), 1);
    EXPECT_EQ(read_file(home.path() + "/tools.log").value_or(""), "");
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/Backups"));
    for (int source = 0; source < 9; ++source) EXPECT_TRUE(checked(source)) << source;
    EXPECT_EQ(quit(), 0);
}

// A person's keys around the introducers: Alt+] alone (nothing follows for
// 30 ms) is a key and swallows nothing after it; ESC before a cursor key is
// Alt with that key, one event and one frame.
TEST_F(Halvorn, AltKeysStayKeys) {
    start();
    key(*pty, "\033]");
    key(*pty, "\033\033[B");
    EXPECT_EQ(highlighted(), 1);
    EXPECT_FALSE(pty->wait_for_frames(pty->frames() + 1, std::chrono::milliseconds(300))) << "a second frame";
    pty->send("\033^");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(quit(), 0) << "q after Alt+^ was swallowed";
}

// Zero-width characters stay with their base: a Thai home, a decomposed
// e-acute and a Hangul syllable in conjoining jamo show whole in every path.
TEST_F(Halvorn, HomeWithCombiningCharactersShowsWhole) {
    const std::string name = "\u0E01\u0E34\u0E19-e\u0301-\u1112\u1161\u11AB";
    home.make_dir(name + "/.config/hypr");
    home_dir = home.path() + "/" + name;
    start(20, 120);
    EXPECT_NE(row(1).find("| Gefunden        | Quelle: " + home_dir + "/.config/hypr"), std::string::npos) << row(1);
    EXPECT_NE(row(2).find("| Nicht gefunden  | Quelle: " + home_dir + "/.local/share/Terraria"), std::string::npos)
        << row(2);
    // The row still ends at the border: each cluster took its base's columns.
    EXPECT_TRUE(row(1).ends_with("│")) << row(1);
    EXPECT_EQ(quit(), 0);
}

TEST_F(Halvorn, CtrlOrAltWithQQuits) {
    for (const char* bytes : {"\x11", "\033q"}) {
        start();
        pty->send(bytes);
        const int status = pty->wait_exit();
        ASSERT_TRUE(WIFEXITED(status)) << ::testing::PrintToString(std::string(bytes));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(pty->output().ends_with(close_sequence));
    }
}

TEST_F(Halvorn, SourceCreatedOnDiskShowsAfterTheNextEvent) {
    start();
    EXPECT_NE(row(1).find("✘ Hyprland Config"), std::string::npos);
    home.make_dir(".config/hypr");
    // Nothing is watched: without an event, no frame and no change.
    EXPECT_FALSE(pty->wait_for_frames(2, std::chrono::milliseconds(200)));
    EXPECT_NE(row(1).find("✘ Hyprland Config"), std::string::npos);
    key(*pty, "\033[I");
    EXPECT_NE(row(1).find("✔ Hyprland Config    | Gefunden"), std::string::npos);
    EXPECT_EQ(quit(), 0);
}

TEST_F(Halvorn, ResizeErasesAndRepaintsAtTheNewSize) {
    start();
    const std::size_t before_bytes = pty->output().size();
    const std::size_t frames = pty->frames();
    pty->resize(12, 70);
    ASSERT_TRUE(pty->wait_for_frames(frames + 1));
    const std::string after = pty->output().substr(before_bytes);
    EXPECT_EQ(after.rfind("\033[2J", 0), 0u) << "the frame after a resize starts by erasing";
    EXPECT_EQ(row(0), box_top(help_title, 70));
    EXPECT_EQ(row(11), box_bottom(70));
    EXPECT_EQ(row(1).substr(0, 9), "│>> [X]");
    EXPECT_EQ(quit(), 0);
}

TEST_F(Halvorn, SixRowsScrollTheWindow) {
    start(6, 100);
    auto first_label = [&] { return row(1); };
    EXPECT_NE(first_label().find("Hyprland"), std::string::npos);
    for (int i = 0; i < 4; ++i) key(*pty, "\033[B");  // to row 5
    EXPECT_NE(row(1).find("Terraria"), std::string::npos);
    EXPECT_NE(row(4).find(">> [X] ✘ Waybar"), std::string::npos);
    for (int i = 0; i < 3; ++i) key(*pty, "\033[A");  // to row 2: the window stays
    EXPECT_NE(row(1).find(">> [X] ✘ Terraria"), std::string::npos);
    key(*pty, "\033[A");
    EXPECT_NE(row(1).find(">> [X] ✘ Hyprland"), std::string::npos);
    key(*pty, "\033[A");  // wraps to row 9 at the bottom line
    EXPECT_NE(row(4).find(">> [X] ✘ Zellij"), std::string::npos);
    EXPECT_NE(row(1).find("Opencode"), std::string::npos);
    EXPECT_EQ(quit(), 0);
}

TEST_F(Halvorn, TwoRowsShowOnlyTheBox) {
    start(2, 40);
    EXPECT_EQ(row(0), "┌ Halvorn | Leertaste = Toggle | 'b' = ┐");
    EXPECT_EQ(row(1), box_bottom(40));
    key(*pty, "\033[B");
    EXPECT_EQ(row(1), box_bottom(40));
    EXPECT_EQ(quit(), 0);
}

TEST_F(Halvorn, ByteStreamAndRestoreOnQuit) {
    start();
    const std::string& out = pty->output();
    EXPECT_EQ(out.rfind(start_sequence, 0), 0u) << "the start sequences come first";
    EXPECT_GT(out.find("┌", start_sequence.size()), start_sequence.size());
    auto in_raw = pty->attributes();
    EXPECT_FALSE(in_raw.echo);
    EXPECT_FALSE(in_raw.canonical);
    EXPECT_FALSE(in_raw.signals);

    // A frame where nothing changed writes only the reset and "hide cursor".
    std::size_t mark = out.size();
    key(*pty, "\033[<35;50;10M");
    EXPECT_EQ(out.substr(mark), "\033[0m\033[?25l");

    mark = out.size();
    pty->send("q");
    const int status = pty->wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(pty->output().substr(mark), close_sequence);
    EXPECT_FALSE(pty->screen().alt_screen());
    EXPECT_TRUE(pty->screen().cursor_visible());
    auto restored = pty->attributes();
    EXPECT_TRUE(restored.echo);
    EXPECT_TRUE(restored.canonical);
    EXPECT_TRUE(restored.signals);
}

TEST_F(Halvorn, MissingHomeEndsWith101BeforeTouchingTheTerminal) {
    PtyOptions o;
    o.argv = {halvorn_binary()};
    o.env = {"PATH=/usr/bin:/bin", "TERM=xterm-256color"};
    pty = std::make_unique<PtyProcess>(o);
    const int status = pty->wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_NE(pty->output().find("Konnte $HOME nicht finden: NotPresent\r\n"), std::string::npos) << pty->output();
    EXPECT_EQ(pty->output().find('\033'), std::string::npos);
    EXPECT_TRUE(pty->attributes().echo);
}

TEST_F(Halvorn, HomeNotUnicodeEndsWith101) {
    PtyOptions o;
    o.argv = {halvorn_binary()};
    o.env = {"PATH=/usr/bin:/bin", "HOME=/home/\xff" "x"};
    pty = std::make_unique<PtyProcess>(o);
    const int status = pty->wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_NE(pty->output().find("Konnte $HOME nicht finden: NotUnicode(\"/home/\\xFFx\")"), std::string::npos)
        << pty->output();
}

TEST_F(Halvorn, TerminalGoneWhileWaitingEndsWithError1) {
    // Not the controlling terminal: closing it makes reads fail with EIO, no SIGHUP.
    PtyOptions o;
    o.argv = {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", halvorn_binary(), home.path() + "/stderr"};
    o.env = base_env();
    o.controlling_tty = false;
    pty = std::make_unique<PtyProcess>(o);
    ASSERT_TRUE(pty->wait_for_frames(1));
    pty->close_master();
    const int status = pty->wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = read_file(home.path() + "/stderr").value_or("");
    // Showing the cursor on the vanished terminal fails too, and says so first.
    EXPECT_TRUE(err.ends_with("Error: Os { code: 5, kind: Uncategorized, message: \"Input/output error\" }\n")) << err;
}

TEST_F(Halvorn, ErrorPathRestoresTheTerminal) {
    // Standard output is a file: the size cannot be measured after raw mode went on.
    PtyOptions o;
    o.argv = {"/bin/sh", "-c", "exec \"$0\" >\"$1\"", halvorn_binary(), home.path() + "/stdout"};
    o.env = base_env();
    pty = std::make_unique<PtyProcess>(o);
    const int status = pty->wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(pty->output().find("Error: Os { code: 25, kind: Uncategorized, message: \"Inappropriate ioctl for device\" }"),
              std::string::npos)
        << pty->output();
    const auto attrs = pty->attributes();
    EXPECT_TRUE(attrs.echo);
    EXPECT_TRUE(attrs.canonical);
    const std::string written = read_file(home.path() + "/stdout").value_or("");
    EXPECT_EQ(written, std::string(start_sequence) + std::string(close_sequence));
}

TEST_F(Halvorn, NoTerminalAtAll) {
    PtyOptions o;
    o.argv = {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", halvorn_binary(), home.path() + "/stderr"};
    o.env = base_env();
    o.controlling_tty = false;
    o.stdin_is_pty = false;
    pty = std::make_unique<PtyProcess>(o);
    const int status = pty->wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(pty->output(), "");
    EXPECT_EQ(read_file(home.path() + "/stderr").value_or("").rfind("Error: Os { code: 6, kind: Uncategorized", 0), 0u)
        << read_file(home.path() + "/stderr").value_or("");
}

}  // namespace
