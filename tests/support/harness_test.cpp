/*
 * Checks VtermScreen, a screen model on libvterm. Escape sequences and text go in, and the test
 * reads back cells, row text, screen modes and replies to queries. Each test builds its own screen
 * of the given rows and columns, so no state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include "support/vterm_screen.hpp"

namespace halvorn::testing {
namespace {

using Kind = ScreenColor::Kind;

ScreenColor indexed(std::uint8_t i) { return {Kind::Indexed, i, 0, 0, 0}; }
ScreenColor rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Kind::Rgb, 0, r, g, b}; }
const ScreenColor kDefault{};

// Colours must come back exactly as they were sent: a palette index stays an
// index (libvterm can turn them into RGB) and a default stays Default.
TEST(VtermScreen, ColoursReadBackAsSent) {
    struct Case {
        const char* sgr;
        ScreenColor fg, bg;
    };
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
        // Skipping the first byte drops ESC, so the trace shows only the printable part of the
        // sequence.
        SCOPED_TRACE(std::string("SGR ") + (c.sgr + 1));
        VtermScreen screen(3, 10);
        screen.feed(c.sgr);
        // The X lands in the top-left cell and carries the colours set just before.
        screen.feed("X");
        ScreenCell cell = screen.cell(0, 0);
        EXPECT_EQ(cell.chars, U"X");
        EXPECT_EQ(cell.fg, c.fg);
        EXPECT_EQ(cell.bg, c.bg);
    }
}

TEST(VtermScreen, AttributesAreSeparateAndReset) {
    VtermScreen screen(2, 10);
    // SGR 0 ahead of each attribute clears the last one, so no column carries two.
    screen.feed("\033[1mB\033[0;4mU\033[0;3mI\033[0;7mR\033[0mN");
    struct Expect {
        bool bold, underline, italic, reverse;
    };
    const Expect want[] = {
        {true, false, false, false}, {false, true, false, false}, {false, false, true, false},
        {false, false, false, true}, {false, false, false, false},
    };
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
    screen.feed("a\xe6\x97\xa5" "b");  // a 日 b
    EXPECT_EQ(screen.cell(0, 0).width, 1);
    EXPECT_EQ(screen.cell(0, 1).chars, U"\u65e5");
    EXPECT_EQ(screen.cell(0, 1).width, 2);
    // The second column of the wide character holds no text and has width 0.
    EXPECT_EQ(screen.cell(0, 2).width, 0);
    EXPECT_TRUE(screen.cell(0, 2).chars.empty());
    EXPECT_EQ(screen.cell(0, 3).chars, U"b");
    EXPECT_TRUE(screen.cell(0, 4).chars.empty());
    // The right half adds nothing to the row text, while untouched cells each add a space.
    EXPECT_EQ(screen.row_text(0), "a\xe6\x97\xa5" "b  ");
    EXPECT_EQ(screen.text(), "a\xe6\x97\xa5" "b  \n      ");
}

TEST(VtermScreen, CombiningCharactersShareACell) {
    VtermScreen screen(1, 4);
    screen.feed("e\xcc\x81x");  // e + combining acute
    EXPECT_EQ(screen.cell(0, 0).chars, U"e\u0301");
    EXPECT_EQ(screen.cell(0, 1).chars, U"x");
    EXPECT_EQ(screen.row_text(0), "e\xcc\x81x  ");
}

TEST(VtermScreen, AltScreenAndCursorVisibility) {
    VtermScreen screen(3, 8);
    screen.feed("main");
    EXPECT_FALSE(screen.alt_screen());
    EXPECT_TRUE(screen.cursor_visible());
    // Entering the alternate screen shows a blank page, and the cursor is hidden.
    screen.feed("\033[?1049h\033[?25l");
    EXPECT_TRUE(screen.alt_screen());
    EXPECT_FALSE(screen.cursor_visible());
    EXPECT_EQ(screen.row_text(0), "        ");
    screen.feed("alt");
    // Back on the main screen the earlier text returns, without what was written on the alternate
    // one.
    screen.feed("\033[?1049l\033[?25h");
    EXPECT_FALSE(screen.alt_screen());
    EXPECT_TRUE(screen.cursor_visible());
    EXPECT_EQ(screen.row_text(0), "main    ");
}

TEST(VtermScreen, ResizeChangesGeometry) {
    VtermScreen screen(3, 8);
    screen.resize(5, 12);
    EXPECT_EQ(screen.rows(), 5);
    EXPECT_EQ(screen.cols(), 12);
    screen.feed("\033[5;12HZ");
    EXPECT_EQ(screen.cell(4, 11).chars, U"Z");
    EXPECT_EQ(screen.row_text(4).size(), 12u);
    // After the resize, row 5 is one past the last row and throws std::out_of_range.
    EXPECT_THROW(screen.cell(5, 0), std::out_of_range);
}

TEST(VtermScreen, AnswersCursorPositionQuery) {
    VtermScreen screen(4, 10);
    // The reply to the position query is 1-based and matches the earlier cursor move, and reading
    // it clears it.
    screen.feed("\033[3;5H\033[6n");
    EXPECT_EQ(screen.take_replies(), "\033[3;5R");
    EXPECT_EQ(screen.take_replies(), "");
}

}  // namespace
}  // namespace halvorn::testing
