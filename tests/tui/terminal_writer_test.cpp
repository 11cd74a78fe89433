#include "tui/terminal_writer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/vterm_screen.hpp"

namespace halvorn::tui {
namespace {

using testing::VtermScreen;
using Position = TerminalWriter::Position;
using Step = std::function<void(TerminalWriter&)>;

Step move(std::size_t x, std::size_t y) {
    return [=](TerminalWriter& w) { w.move(x, y); };
}

Step glyph(char32_t ch, std::size_t columns = 1, std::optional<Cell::Marks> marks = std::nullopt) {
    return [=](TerminalWriter& w) {
        CellStyle style;
        style.fg = Color::indexed(3);
        w.glyph(ch, columns, style, marks ? &*marks : nullptr);
    };
}

Step bytes(std::string_view text) {
    std::vector<Cell> cells(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) cells[i].set_char(static_cast<unsigned char>(text[i]));
    return [cells](TerminalWriter& w) { w.bytes(cells.data(), cells.size()); };
}

Step erase(std::size_t n) {
    return [=](TerminalWriter& w) { w.erase(n); };
}

std::string describe(const std::optional<Position>& p) {
    if (!p) return "unknown";
    return std::to_string(p->x) + "," + std::to_string(p->y);
}

// Whatever the writer says it knows of the cursor must be where a real
// terminal has it, after every step: the moves to the right that it takes
// instead of addressing a cell rely on it. Its area lies off the screen's
// origin, with its right edge the screen's, where a terminal holds a
// pending wrap after the last column.
TEST(TerminalWriterOnEmulator, TheCursorItKnowsIsWhereTheTerminalHasIt) {
    const Rect area{2, 1, 6, 3};
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<Position> after;
    };
    const Case cases[] = {
        {"unknown at first", {}, std::nullopt},
        {"a move addresses the cell", {move(3, 1)}, Position{3, 1}},
        {"a glyph moves it on by one", {move(1, 0), glyph(U'a')}, Position{2, 0}},
        {"a wide glyph by two", {move(1, 0), glyph(U'\u4E2D', 2)}, Position{3, 0}},
        {"marks move it no further", {move(0, 2), glyph(U'e', 1, Cell::Marks{0x301, 0x323, 0})}, Position{1, 2}},
        {"what is no mark is left out", {move(0, 2), glyph(U'e', 1, Cell::Marks{0x4E2D, 0x07, U'x'})},
         Position{1, 2}},
        {"a byte run moves it on by its length", {move(0, 1), bytes("abc")}, Position{3, 1}},
        {"an erase leaves it", {move(1, 2), erase(3)}, Position{1, 2}},
        {"a move right within the row", {move(0, 0), glyph(U'a'), move(4, 0), glyph(U'b')}, Position{5, 0}},
        {"a move back to the left", {move(3, 0), bytes("ab"), move(1, 0)}, Position{1, 0}},
        {"a move to another row", {move(1, 0), glyph(U'a'), move(1, 2)}, Position{1, 2}},
        // Past the last column the terminal holds a pending wrap: the cursor
        // is still on that column until the next character wraps it.
        {"a glyph in the last column loses it", {move(5, 0), glyph(U'z')}, std::nullopt},
        {"a wide glyph in the last two columns", {move(4, 2), glyph(U'\u4E2D', 2)}, std::nullopt},
        {"a byte run to the last column", {move(2, 1), bytes("abcd")}, std::nullopt},
        {"a row written whole", {move(0, 1), glyph(U'\u00E4'), bytes("bcdef")}, std::nullopt},
        {"a move after the edge finds it again", {move(5, 0), glyph(U'z'), move(2, 0), glyph(U'y')},
         Position{3, 0}},
    };
    for (const Case& c : cases) {
        VtermScreen screen(area.bottom() + 1, area.right());
        std::string out;
        TerminalWriter writer(out, area);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            c.steps[i](writer);
            screen.feed(out);
            out.clear();
            if (const auto known = writer.cursor()) {
                const VtermScreen::Position there{static_cast<int>(area.y + known->y),
                                                  static_cast<int>(area.x + known->x)};
                EXPECT_EQ(screen.cursor(), there) << c.name << ", step " << i + 1;
            }
        }
        EXPECT_EQ(describe(writer.cursor()), describe(c.after)) << c.name;
    }
}

TEST(AppendSgr, StartsWithResetAndListsTheStyle) {
    struct Case {
        CellStyle style;
        std::string_view bytes;
    };
    const Case cases[] = {
        {{}, "\033[0m"},
        {{Color::indexed(2), {}, attr_none}, "\033[0;38;5;2m"},
        {{Color::rgb(1, 2, 3), {}, attr_none}, "\033[0;38;2;1;2;3m"},
        {{{}, Color::indexed(255), attr_none}, "\033[0;48;5;255m"},
        {{{}, Color::rgb(40, 40, 40), attr_none}, "\033[0;48;2;40;40;40m"},
        {{{}, {}, 0xFF}, "\033[0;1;2;3;4;5;7;8;9m"},
        {{Color::indexed(2), Color::rgb(40, 40, 40), attr_bold}, "\033[0;38;5;2;48;2;40;40;40;1m"},
        // at most 16 parameters per sequence
        {{Color::rgb(1, 2, 3), Color::rgb(4, 5, 6), 0x1F}, "\033[0;38;2;1;2;3;48;2;4;5;6;1;2;3;4;5m"},
        {{Color::rgb(1, 2, 3), Color::rgb(4, 5, 6), 0xFF}, "\033[0;38;2;1;2;3;48;2;4;5;6;1;2;3;4;5m\033[7;8;9m"},
        {{Color::rgb(1, 2, 3), Color::indexed(7), 0xFF}, "\033[0;38;2;1;2;3;48;5;7;1;2;3;4;5;7;8m\033[9m"},
    };
    for (const Case& c : cases) {
        std::string out = "x";
        append_sgr(out, c.style);
        EXPECT_EQ(out, "x" + std::string(c.bytes));
    }
}

// The frame writer weighs an erase against blanks and a move against
// rewritten cells by these prices, never by the bytes themselves: a price
// that drifts from its sequence still draws a right screen, only a longer
// one, so each is held to what the writer writes.
TEST(FramePrices, EachIsTheSizeOfWhatTheWriterWrites) {
    const Rect area{0, 0, 200, 1};
    // The bytes `write` appends for `n`, after `before` with the output cleared.
    const auto written = [&](const std::function<void(TerminalWriter&)>& before,
                             const std::function<void(TerminalWriter&, std::size_t)>& write, std::size_t n) {
        std::string out;
        TerminalWriter writer(out, area);
        before(writer);
        out.clear();
        write(writer, n);
        return out;
    };
    struct Price {
        const char* name;
        std::size_t (*price)(std::size_t);
        std::function<void(TerminalWriter&)> before;
        std::function<void(TerminalWriter&, std::size_t)> write;
    };
    CellStyle bold;
    bold.attrs = attr_bold;
    const Price prices[] = {
        {"erase", erase_bytes, [](TerminalWriter&) {}, [](TerminalWriter& w, std::size_t n) { w.erase(n); }},
        {"move right", forward_bytes, [](TerminalWriter& w) { w.move(0, 0); },
         [](TerminalWriter& w, std::size_t n) { w.move(n, 0); }},
        // Back to the default style: the shortest pen change, whatever n.
        {"shortest pen change", [](std::size_t) { return shortest_sgr_bytes; },
         [&](TerminalWriter& w) { w.set_pen(bold); }, [](TerminalWriter& w, std::size_t) { w.set_pen({}); }},
    };
    for (const Price& p : prices) {
        for (const std::size_t n : {1, 2, 9, 10, 99, 100}) {
            const std::string bytes = written(p.before, p.write, n);
            EXPECT_EQ(p.price(n), bytes.size()) << p.name << " " << n << ": " << ::testing::PrintToString(bytes);
        }
    }
    // No other pen change is shorter.
    const CellStyle styles[] = {
        {Color::indexed(0), {}, attr_none}, {{}, Color::indexed(0), attr_none}, {Color::rgb(0, 0, 0), {}, attr_none},
        {{}, Color::rgb(0, 0, 0), attr_none}, {{}, {}, attr_bold}, {{}, {}, attr_dim},
        {{}, {}, attr_italic}, {{}, {}, attr_underline}, {{}, {}, attr_blink},
        {{}, {}, attr_reverse}, {{}, {}, attr_hidden}, {{}, {}, attr_strike},
    };
    for (const CellStyle& style : styles) {
        std::string out;
        TerminalWriter writer(out, area);
        writer.set_pen(style);
        EXPECT_GE(out.size(), shortest_sgr_bytes) << ::testing::PrintToString(out);
    }
}

}  // namespace
}  // namespace halvorn::tui
