/*
 * Checks the test harness in three layers. First is VtermScreen, a screen model on libvterm that
 * is fed bytes and read back cell by cell. Second is PtyProcess, which starts a child in a
 * pseudo-terminal, feeds its output into such a screen and answers its queries. Third are TempDir,
 * halvorn_binary and copy_program. The PtyProcess tests run small /bin/sh scripts and wait on
 * output, screen text or a frame count before reading state, then wait for the exit status. Each
 * wait bounds the next step, so a check never reads a screen the child has not yet drawn.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include "harness/pty_harness.hpp"
#include "harness/unprivileged.hpp"
#include "harness/vterm_screen.hpp"
#include "support/files.hpp"

namespace halvorn::testing {
namespace {

using Kind = ScreenColor::Kind;

// A palette colour. The fields go in the order kind, index, red, green, blue, so an index colour
// leaves the RGB bytes zero.
ScreenColor indexed(std::uint8_t i) { return {Kind::Indexed, i, 0, 0, 0}; }
// A 24-bit colour. The index byte stays 0 and only the three channel bytes carry the value.
ScreenColor rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Kind::Rgb, 0, r, g, b}; }
// The value-initialised colour. The screen reports this for a colour never set, or set back with
// SGR 39 or 49.
const ScreenColor kDefault{};

// Colours must come back exactly as they were sent: a palette index stays an
// index (libvterm can turn them into RGB) and a default stays Default.
TEST(VtermScreen, ColoursReadBackAsSent) {
    // One SGR sequence and the foreground and background the next written cell must carry.
    struct Case {
        const char* sgr;
        ScreenColor fg, bg;
    };
    // The cases cover a 256-colour index, 24-bit RGB, both in one sequence, and the basic codes
    // (31 gives index 1, 44 gives index 4). They also cover indexes 0 and 200, RGB extremes, and a
    // reset with 39;49 that must end at Default.
    const Case cases[] = {
        {"\033[38;5;2m", indexed(2), kDefault},
        {"\033[48;2;40;40;40m", kDefault, rgb(40, 40, 40)},
        {"\033[38;5;2;48;2;40;40;40m", indexed(2), rgb(40, 40, 40)},
        {"\033[31;44m", indexed(1), indexed(4)},
        {"\033[38;5;0m", indexed(0), kDefault},
        {"\033[38;5;7;48;5;0m", indexed(7), indexed(0)},
        {"\033[38;5;200m", indexed(200), kDefault},
        {"\033[38;2;0;0;0;48;2;255;128;1m", rgb(0, 0, 0), rgb(255, 128, 1)},
        {"\033[38;5;2m\033[39;49m", kDefault, kDefault},
        {"\033[1;38;5;3m", indexed(3), kDefault},  // bold must not brighten the index
    };
    for (const Case& c : cases) {
        // Adding 1 skips the leading ESC, so the trace message stays printable.
        SCOPED_TRACE(std::string("SGR ") + (c.sgr + 1));
        // A fresh screen per case keeps one case's attributes from reaching the next.
        VtermScreen screen(3, 10);
        // Attributes take effect on the cell written next, so the X after the sequence lands in
        // (0, 0) with them.
        screen.feed(c.sgr);
        screen.feed("X");
        ScreenCell cell = screen.cell(0, 0);
        EXPECT_EQ(cell.chars, U"X");
        EXPECT_EQ(cell.fg, c.fg);
        EXPECT_EQ(cell.bg, c.bg);
    }
}

TEST(VtermScreen, AttributesAreSeparateAndReset) {
    VtermScreen screen(2, 10);
    // Each letter follows its own attribute, and SGR 0 first clears the one before. Columns 0 to 4
    // get bold, underline, italic, reverse and none.
    screen.feed("\033[1mB\033[0;4mU\033[0;3mI\033[0;7mR\033[0mN");
    struct Expect {
        bool bold, underline, italic, reverse;
    };
    const Expect want[] = {
        {true, false, false, false}, {false, true, false, false}, {false, false, true, false},
        {false, false, false, true}, {false, false, false, false},
    };
    // Column index and want index match one to one, so want[col] holds that letter's attributes.
    for (int col = 0; col < 5; ++col) {
        SCOPED_TRACE(col);
        ScreenCell c = screen.cell(0, col);
        EXPECT_EQ(c.bold, want[col].bold);
        EXPECT_EQ(c.underline, want[col].underline);
        EXPECT_EQ(c.italic, want[col].italic);
        EXPECT_EQ(c.reverse, want[col].reverse);
    }
}

TEST(VtermScreen, WideCharactersAndUntouchedCells) {
    VtermScreen screen(2, 6);
    // The wide character takes three UTF-8 bytes and two columns, 1 and 2, which pushes b to
    // column 3.
    screen.feed("a\xe6\x97\xa5" "b");  // a 日 b
    EXPECT_EQ(screen.cell(0, 0).width, 1);
    EXPECT_EQ(screen.cell(0, 1).chars, U"\u65e5");
    EXPECT_EQ(screen.cell(0, 1).width, 2);
    // The right half of a wide character reads as width 0 with no characters of its own.
    EXPECT_EQ(screen.cell(0, 2).width, 0);
    EXPECT_TRUE(screen.cell(0, 2).chars.empty());
    EXPECT_EQ(screen.cell(0, 3).chars, U"b");
    EXPECT_TRUE(screen.cell(0, 4).chars.empty());
    // row_text emits UTF-8, a space for each untouched cell and nothing for a right half. The six
    // columns become a, the wide character, b and two spaces.
    EXPECT_EQ(screen.row_text(0), "a\xe6\x97\xa5" "b  ");
    // text joins the rows with a newline and adds none at the end. The untouched second row is six
    // spaces.
    EXPECT_EQ(screen.text(), "a\xe6\x97\xa5" "b  \n      ");
}

// libvterm keeps a right half's mark when its left half is written over or
// erased; a terminal shows a blank there, and so must the screen read back.
TEST(VtermScreen, AnOrphanedRightHalfReadsAsABlank) {
    // Each case gives the bytes, the width expected in each of the five columns, and the row text.
    struct Case {
        const char* name;
        const char* bytes;
        std::vector<int> widths;
        const char* text;
    };
    // ESC[1;2H puts the cursor on column index 1. In the third case, the wide character at 1 and 2
    // is overwritten from column 0, so the new one covers 0 and 1 and leaves column 2 an orphan
    // that must read width 1 and blank. ESC[1X in the last case erases the one cell under the
    // cursor.
    const Case cases[] = {
        {"a wide character whole", "\033[1;2H\u4e2d", {1, 2, 0, 1, 1}, " \u4e2d  "},
        {"a wide one exactly over it", "\033[1;2H\u4e2d\033[1;2H\u6587", {1, 2, 0, 1, 1}, " \u6587  "},
        {"a wide one over its left half", "\033[1;2H\u4e2d\033[1;1H\u6587", {2, 0, 1, 1, 1}, "\u6587   "},
        {"a narrow one over its left half", "\033[1;2H\u4e2d\033[1;2Ha", {1, 1, 1, 1, 1}, " a   "},
        {"its left half erased", "\033[1;2H\u4e2d\033[1;2H\033[1X", {1, 1, 1, 1, 1}, "     "},
    };
    for (const Case& c : cases) {
        VtermScreen screen(1, 5);
        screen.feed(c.bytes);
        std::vector<int> widths;
        // Collecting all widths makes a failure show the whole row at once.
        for (int col = 0; col < 5; ++col) widths.push_back(screen.cell(0, col).width);
        EXPECT_EQ(widths, c.widths) << c.name;
        EXPECT_EQ(screen.row_text(0), c.text) << c.name;
    }
}

TEST(VtermScreen, CombiningCharactersShareACell) {
    VtermScreen screen(1, 4);
    // The two bytes after e are a combining mark, which must stay in e's cell rather than take a
    // column.
    screen.feed("e\xcc\x81x");  // e + combining acute
    EXPECT_EQ(screen.cell(0, 0).chars, U"e\u0301");
    EXPECT_EQ(screen.cell(0, 1).chars, U"x");
    // A mark is written straight after its base, so the row reads e, mark, x and two blanks.
    EXPECT_EQ(screen.row_text(0), "e\xcc\x81x  ");
}

// What the frame writer relies on: marks written right after their base join
// its cell, also after a wide character, in the last column (where the cursor
// waits to wrap) and after a cursor move to the base's place.
TEST(VtermScreen, CombiningCharactersJoinTheCellWrittenBefore) {
    // There are two rows of four columns. The Hangul cluster fills columns 2 and 3, so row 0 ends
    // full.
    VtermScreen screen(2, 4);
    // The vowel sign joins the first consonant in column 0, and the next consonant takes column 1.
    screen.feed("\u0E01\u0E34\u0E19");             // Thai: ko kai with sara i, no nu
    // The leading consonant is wide. The vowel and final jamo must join it, not start cells of
    // their own.
    screen.feed("\u1112\u1161\u11AB");             // Hangul jamo: wide leading consonant, vowel, final
    // ESC[2;4H is row 1, column 3, the last column. After e the cursor waits to wrap, and the
    // three marks must still join e instead of wrapping.
    screen.feed("\033[2;4He\u0308\u0301\u0323");   // three marks in the last column
    EXPECT_EQ(screen.cell(0, 0).chars, U"\u0E01\u0E34");
    EXPECT_EQ(screen.cell(0, 1).chars, U"\u0E19");
    EXPECT_EQ(screen.cell(0, 2).chars, U"\u1112\u1161\u11AB");
    EXPECT_EQ(screen.cell(0, 2).width, 2);
    EXPECT_EQ(screen.cell(1, 3).chars, U"e\u0308\u0301\u0323");
    // Writing a new base into the cell replaces it along with the marks it held.
    screen.feed("\033[1;1Hk");                        // overwriting drops the old marks
    EXPECT_EQ(screen.cell(0, 0).chars, U"k");
}

TEST(VtermScreen, AltScreenAndCursorVisibility) {
    VtermScreen screen(3, 8);
    screen.feed("main");
    EXPECT_FALSE(screen.alt_screen());
    EXPECT_TRUE(screen.cursor_visible());
    // Mode 1049 switches to the alternate screen, which starts blank. Mode 25 reset hides the
    // cursor.
    screen.feed("\033[?1049h\033[?25l");
    EXPECT_TRUE(screen.alt_screen());
    EXPECT_FALSE(screen.cursor_visible());
    EXPECT_EQ(screen.row_text(0), "        ");
    screen.feed("alt");
    // Leaving mode 1049 brings back the main screen as it was. The text written on the alternate
    // screen is not on it.
    screen.feed("\033[?1049l\033[?25h");
    EXPECT_FALSE(screen.alt_screen());
    EXPECT_TRUE(screen.cursor_visible());
    EXPECT_EQ(screen.row_text(0), "main    ");
}

TEST(VtermScreen, ResizeChangesGeometry) {
    VtermScreen screen(3, 8);
    // resize takes rows then columns, in the same order as the constructor.
    screen.resize(5, 12);
    EXPECT_EQ(screen.rows(), 5);
    EXPECT_EQ(screen.cols(), 12);
    // A cursor move to the new last row and column shows the grown area can be written.
    screen.feed("\033[5;12HZ");
    EXPECT_EQ(screen.cell(4, 11).chars, U"Z");
    EXPECT_EQ(screen.row_text(4).size(), 12u);
    // Rows are now 0 to 4, so row 5 throws.
    EXPECT_THROW(screen.cell(5, 0), std::out_of_range);
}

TEST(VtermScreen, AnswersCursorPositionQuery) {
    VtermScreen screen(4, 10);
    // ESC[6n asks for the cursor position. The answer is ESC[row;colR, 1-based, so the move to 3;5
    // comes back unchanged.
    screen.feed("\033[3;5H\033[6n");
    EXPECT_EQ(screen.take_replies(), "\033[3;5R");
    // take_replies drains what it returns, so a second call is empty.
    EXPECT_EQ(screen.take_replies(), "");
}

// ---- PtyProcess: driven with /bin/sh so these checks do not depend on Halvorn.

PtyOptions shell(const std::string& script, int rows = 10, int cols = 30) {
    // The given env becomes the child's whole environment, as the HOME=unset check below shows.
    // Only PATH and LC_ALL=C are set here.
    PtyOptions o;
    o.argv = {"/bin/sh", "-c", script};
    o.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    o.rows = rows;
    o.cols = cols;
    return o;
}

// wait_exit returns -1 on timeout, so -1 is ruled out before the wait macros read the status.
bool exited_with(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

TEST(PtyProcess, ScreenShowsColoursTheChildWrote) {
    // The foreground index set before A is still in force at B. B adds an RGB background and bold.
    PtyProcess p(shell(R"(printf "\033[38;5;2mA\033[48;2;40;40;40;1mB"; stty -a >/dev/null; sleep 0)"));
    // The cells are read only after both letters are on the screen.
    ASSERT_TRUE(p.wait_for_screen_text("AB"));
    EXPECT_TRUE(exited_with(p.wait_exit(), 0));
    ScreenCell a = p.screen().cell(0, 0);
    ScreenCell b = p.screen().cell(0, 1);
    EXPECT_EQ(a.chars, U"A");
    EXPECT_EQ(a.fg, indexed(2));
    EXPECT_EQ(a.bg, kDefault);
    EXPECT_FALSE(a.bold);
    EXPECT_EQ(b.chars, U"B");
    EXPECT_EQ(b.fg, indexed(2));
    EXPECT_EQ(b.bg, rgb(40, 40, 40));
    EXPECT_TRUE(b.bold);
    // The screen takes the 10 by 30 size the shell helper defaults to.
    EXPECT_EQ(p.screen().rows(), 10);
    EXPECT_EQ(p.screen().cols(), 30);
}

TEST(PtyProcess, ChildSeesInitialSizeAndResize) {
    // stty size prints rows and columns. The WINCH trap prints the new size and exits 0, and the
    // loop keeps the shell alive until the trap runs.
    PtyProcess p(shell(R"(trap "stty size; exit 0" WINCH; stty size; echo ready; while :; do sleep 0.05; done)", 10, 30));
    ASSERT_TRUE(p.wait_for_output("ready"));
    EXPECT_NE(p.output().find("10 30"), std::string::npos) << p.output();
    // The trap answering shows resize reaches the pty as well as the screen model.
    p.resize(7, 40);
    // The screen model is resized at once, before the child replies.
    EXPECT_EQ(p.screen().rows(), 7);
    EXPECT_EQ(p.screen().cols(), 40);
    // The new size shows up only after the child's trap has run, so this waits on the screen.
    ASSERT_TRUE(p.wait_for_screen_text("7 40")) << p.screen().text();
    EXPECT_TRUE(exited_with(p.wait_exit(), 0));
}

// Closing the master must give a child without a controlling terminal a failed
// read, and must hang up (SIGHUP) one that has the pty as controlling terminal.
TEST(PtyProcess, ClosingTheMasterDependsOnControllingTerminal) {
    for (bool controlling : {false, true}) {
        SCOPED_TRACE(controlling ? "controlling" : "not controlling");
        // The exit status is read's status plus 10, so a failed read gives 11 and a successful one
        // 10.
        PtyOptions o = shell(R"(echo ready; read x; st=$?; exit $((st + 10)))");
        o.controlling_tty = controlling;
        PtyProcess p(o);
        ASSERT_TRUE(p.wait_for_output("ready"));
        // close_master leaves master_fd at -1.
        p.close_master();
        EXPECT_EQ(p.master_fd(), -1);
        int status = p.wait_exit();
        ASSERT_NE(status, -1);
        if (controlling) {
            // With the pty as controlling terminal, the hangup kills the shell by SIGHUP before
            // read can return.
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGHUP);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 11);  // read failed, no signal
        }
    }
}

TEST(PtyProcess, WaitExitReportsStatusOrTimeout) {
    {
        PtyProcess p(shell("exit 3"));
        EXPECT_TRUE(exited_with(p.wait_exit(), 3));
    }
    {
        // The shell signals itself, so the status is a death by signal and carries no exit code.
        PtyProcess p(shell("kill -TERM $$"));
        int status = p.wait_exit();
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
    }
    {
        PtyProcess p(shell("echo ready; while :; do sleep 0.05; done"));
        ASSERT_TRUE(p.wait_for_output("ready"));
        // With a 30 ms limit and the loop still running, wait_exit times out with -1. The
        // destructor then has to end the child.
        EXPECT_EQ(p.wait_exit(30ms), -1);
    }
}

TEST(PtyProcess, DestructorKillsAndReapsARunningChild) {
    // pid is kept past p's scope, so the child can be looked up after the destructor.
    pid_t pid;
    {
        PtyProcess p(shell("echo ready; while :; do sleep 0.05; done"));
        ASSERT_TRUE(p.wait_for_output("ready"));
        pid = p.pid();
        // Signal 0 only checks that the process exists.
        ASSERT_EQ(kill(pid, 0), 0);
    }
    errno = 0;
    // ESRCH after the destructor means the child was killed and waited for. A zombie would still
    // answer signal 0.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);  // gone and reaped, not a zombie
}

TEST(PtyProcess, TerminalAttributesFollowTheChild) {
    {
        PtyProcess p(shell("echo ready; read x"));
        ASSERT_TRUE(p.wait_for_output("ready"));
        // attributes reads the pty's termios. A fresh pty is in cooked mode, with echo, line
        // editing and signal keys on.
        PtyProcess::termios_snapshot t = p.attributes();
        EXPECT_TRUE(t.echo);
        EXPECT_TRUE(t.canonical);
        EXPECT_TRUE(t.signals);
    }
    {
        // ready is printed after stty, so the snapshot is taken after raw mode is set.
        PtyProcess p(shell("stty raw -echo; echo ready; read x"));
        ASSERT_TRUE(p.wait_for_output("ready"));
        PtyProcess::termios_snapshot t = p.attributes();
        EXPECT_FALSE(t.echo);
        EXPECT_FALSE(t.canonical);
        EXPECT_FALSE(t.signals);
    }
}

TEST(PtyProcess, SendReachesTheChildsInput) {
    PtyProcess p(shell(R"(echo ready; read line; echo "got:$line")"));
    ASSERT_TRUE(p.wait_for_output("ready"));
    // The newline ends the line for the child's canonical read.
    p.send("hello\n");
    EXPECT_TRUE(p.wait_for_output("got:hello"));
    EXPECT_TRUE(exited_with(p.wait_exit(), 0));
}

TEST(PtyProcess, StdinCanBeDetachedFromThePty) {
    for (bool stdin_is_pty : {true, false}) {
        SCOPED_TRACE(stdin_is_pty ? "stdin pty" : "stdin /dev/null");
        // [ -t 0 ] tests stdin and [ -t 1 ] tests stdout. Only stdin moves, so out=tty is expected
        // either way.
        PtyOptions o = shell(R"(if [ -t 0 ]; then echo in=tty; else echo in=other; fi; if [ -t 1 ]; then echo out=tty; fi)");
        o.stdin_is_pty = stdin_is_pty;
        PtyProcess p(o);
        EXPECT_TRUE(exited_with(p.wait_exit(), 0));
        EXPECT_NE(p.output().find(stdin_is_pty ? "in=tty" : "in=other"), std::string::npos) << p.output();
        EXPECT_NE(p.output().find("out=tty"), std::string::npos) << p.output();
    }
}

TEST(PtyProcess, EnvironmentAndWorkingDirectoryAreTheGivenOnes) {
    TempDir dir;
    // ${HOME-unset} prints unset only when HOME is absent, which shows the env list replaces the
    // environment rather than adding to it.
    PtyOptions o = shell(R"(echo "foo=$FOO home=${HOME-unset}"; pwd -P)", 10, 100);
    o.env = {"PATH=/usr/bin:/bin", "FOO=bar"};
    o.cwd = dir.path();
    PtyProcess p(o);
    EXPECT_TRUE(exited_with(p.wait_exit(), 0));
    EXPECT_NE(p.output().find("foo=bar home=unset"), std::string::npos) << p.output();
    // pwd -P prints the resolved path, so it is compared with the temp folder's canonical path.
    EXPECT_NE(p.output().find(std::filesystem::canonical(dir.path()).string()), std::string::npos) << p.output();
}

TEST(PtyProcess, StartFailuresThrow) {
    // An empty argv is rejected with invalid_argument. A program that cannot be run, and a working
    // directory that cannot be entered, are both reported as system_error.
    EXPECT_THROW(PtyProcess(PtyOptions{}), std::invalid_argument);
    PtyOptions missing;
    missing.argv = {"/nonexistent/halvorn-test-program"};
    EXPECT_THROW(PtyProcess{missing}, std::system_error);
    PtyOptions bad_cwd = shell("exit 0");
    bad_cwd.cwd = "/nonexistent/halvorn-test-dir";
    EXPECT_THROW(PtyProcess{bad_cwd}, std::system_error);
}

TEST(PtyProcess, CountsFramesAcrossReads) {
    // The second marker is written in two pieces with a pause between them.
    PtyProcess p(shell(R"(stty -echo; printf 'a\033[?25lb\033['; read x; printf '?25l'; printf '\033[?25l')"));
    ASSERT_TRUE(p.wait_for_frames(1));
    // The unfinished ESC[ before the read must not be counted yet.
    EXPECT_EQ(p.frames(), 1u);
    p.send("\n");
    EXPECT_TRUE(exited_with(p.wait_exit(), 0));
    EXPECT_EQ(p.frames(), 3u);
}

// A program asking the terminal where the cursor is gets an answer.
TEST(PtyProcess, AnswersTerminalQueries) {
    // With -icanon, dd gets the 6-byte reply ESC[2;3R without a newline. tr turns ESC into E, so
    // the output can be searched.
    PtyProcess p(shell(R"(stty -icanon -echo; printf '\033[2;3H\033[6n'; r=$(dd bs=1 count=6 2>/dev/null); printf '%s' "$r" | tr '\033' E)"));
    EXPECT_TRUE(exited_with(p.wait_exit(), 0));
    // The reply only reaches the child if the harness wrote the screen's answer to its input.
    EXPECT_NE(p.output().find("E[2;3R"), std::string::npos) << p.output();
}

// ---- TempDir and halvorn_binary

TEST(TempDir, CreatesFilesAndRemovesTreeWithoutFollowingLinks) {
    // outside holds a file that must survive the removal of a tree that links to it.
    TempDir outside;
    outside.write_file("keep/precious.txt", "keep me");
    std::string root;
    {
        TempDir dir;
        root = dir.path();
        // The base name begins with halvorn-test-: the prefix starts right after the last slash.
        EXPECT_EQ(root.find("halvorn-test-"), root.rfind('/') + 1);
        // write_file creates the missing parent folders.
        dir.write_file("a/b/c.txt", "hello\n");
        dir.make_dir("x/y");
        // The link is made inside dir with the absolute target given first.
        dir.symlink(outside.path() + "/keep", "a/link");
        dir.make_dir("locked/inner");
        dir.write_file("locked/inner/f", "z");
        // Both folders are closed to all access, and removal must still get through them.
        ASSERT_EQ(chmod((root + "/locked/inner").c_str(), 0), 0);
        ASSERT_EQ(chmod((root + "/locked").c_str(), 0), 0);

        std::ifstream in(root + "/a/b/c.txt");
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ss.str(), "hello\n");
        EXPECT_TRUE(std::filesystem::is_directory(root + "/x/y"));
        EXPECT_EQ(std::filesystem::read_symlink(root + "/a/link"), outside.path() + "/keep");
        // An absolute path is refused, not written outside the folder.
        EXPECT_THROW(dir.write_file("/etc/halvorn-test", "x"), std::invalid_argument);
    }
    // symlink_status makes a leftover link at the root count as existing too.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root)));
    // Removal did not follow a/link into outside.
    EXPECT_TRUE(std::filesystem::exists(outside.path() + "/keep/precious.txt"));
}

TEST(HalvornBinary, ComesFromTheEnvironment) {
    // HALVORN_BIN is saved and put back, so later tests in this binary see it as before.
    const char* old = std::getenv("HALVORN_BIN");
    // The value is copied because setenv and unsetenv may invalidate the pointer getenv returned.
    std::string saved = old != nullptr ? old : "";
    unsetenv("HALVORN_BIN");
    // An unset HALVORN_BIN throws rather than returning an empty path.
    EXPECT_THROW(halvorn_binary(), std::runtime_error);
    setenv("HALVORN_BIN", "/some/where/halvorn", 1);
    EXPECT_EQ(halvorn_binary(), "/some/where/halvorn");
    if (old != nullptr)
        setenv("HALVORN_BIN", saved.c_str(), 1);
    else
        unsetenv("HALVORN_BIN");
}

// ---- copy_program

// The built program may lie in a folder the ordinary user cannot enter (a
// checkout in root's 0700 home); a mkdtemp folder of root's is one such. Its
// copy in a fixture handed over to that user starts as that user.
TEST(CopyProgram, TheOrdinaryUserStartsTheCopyOfAProgramOutOfItsReach) {
    TempDir locked;
    locked.write_file("bin/who", "#!/bin/sh\necho \"uid=$(id -u)\"\n");
    // ASSERT_NO_FATAL_FAILURE ends the test if make_executable's assertion failed.
    ASSERT_NO_FATAL_FAILURE(make_executable(locked.path() + "/bin/who"));
    TempDir own;
    // The copy keeps the program's file name under the destination folder.
    const std::string copy = copy_program(locked.path() + "/bin/who", own.path() + "/bin");
    EXPECT_EQ(copy, own.path() + "/bin/who");
    hand_over(own.path());

    // Every start uses the same minimal env and working directory, and asks to run as the ordinary
    // user.
    const auto start = [&own](const std::string& program) {
        PtyOptions o;
        o.argv = {program};
        o.env = {"PATH=/usr/bin:/bin"};
        o.cwd = own.path();
        o.unprivileged = true;
        return std::make_unique<PtyProcess>(o);
    };
    // Only root drops to another user, so only then must the unreachable original fail to start.
    if (running_as_root()) {
        // Without the copy the user meets the fault the copy is for.
        try {
            start(locked.path() + "/bin/who");
            ADD_FAILURE() << "the ordinary user started a program in root's 0700 folder";
        } catch (const std::system_error& error) {
            // The start failure carries EACCES from the attempt to run the program in the
            // unreachable folder.
            EXPECT_EQ(error.code().value(), EACCES) << error.what();
        }
    }
    const auto p = start(copy);
    EXPECT_TRUE(exited_with(p->wait_exit(), 0));
    // As root the child runs as unprivileged_id. Otherwise it keeps the current user's id.
    const uid_t user = running_as_root() ? unprivileged_id : ::getuid();
    EXPECT_NE(p->output().find("uid=" + std::to_string(user)), std::string::npos) << p->output();
}

}  // namespace
}  // namespace halvorn::testing
