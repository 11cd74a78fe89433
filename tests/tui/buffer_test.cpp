#include "tui/buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/random_frames.hpp"
#include "support/rng.hpp"
#include "text/width.hpp"

namespace halvorn::tui {
namespace {

using testing::random_frame_sequences;
using testing::Rng;

// A cell holds its base and the marks after it; it keeps the base's width.
TEST(SetString, MarksJoinTheCellOfTheirBase) {
    using Marks = Cell::Marks;
    struct Expect {
        char32_t ch;
        Marks marks;
    };
    struct Case {
        const char* name;
        std::string_view text;
        std::uint16_t max_width;
        std::uint16_t columns;
        std::vector<Expect> cells;  // from x = 1 on
    };
    const Case cases[] = {
        {"decomposed e acute", "e\u0301x", 9, 2, {{U'e', {0x301}}, {U'x', {}}}},
        {"thai", "\u0E01\u0E34\u0E19", 9, 2, {{0xE01, {0xE34}}, {0xE19, {}}}},
        {"hangul jamo on a wide base", "\u1112\u1161\u11AB!", 9, 3,
         {{0x1112, {0x1161, 0x11AB}}, {Cell::continuation, {}}, {U'!', {}}}},
        {"variation selector and joiner", "\u2764\uFE0F\u200D", 9, 1, {{0x2764, {0xFE0F, 0x200D}}}},
        {"at most three marks", "o\u0302\u0323\u0301\u0300", 9, 1, {{U'o', {0x302, 0x323, 0x301}}}},
        {"marks of the last character that fits", "ab\u0301c", 2, 2, {{U'a', {}}, {U'b', {0x301}}, {U' ', {}}}},
        {"a mark with no base before it is dropped", "\u0301a", 9, 1, {{U'a', {}}, {U' ', {}}}},
        {"bidi controls are dropped", "a\u202E\u2066b", 9, 2, {{U'a', {}}, {U'b', {}}}},
        {"a control's substitute keeps a mark", "\t\u0301", 9, 1, {{0x2409, {0x301}}}},
    };
    for (const Case& c : cases) {
        Buffer buffer({0, 0, 8, 1});
        buffer.set_string(0, 0, "\u00E9", 1, Style{});  // a cell left of the text, never joined
        EXPECT_EQ(buffer.set_string(1, 0, c.text, c.max_width, Style{}), c.columns) << c.name;
        EXPECT_EQ(buffer.at(0, 0).ch, 0xE9u) << c.name;
        EXPECT_FALSE(buffer.at(0, 0).has_marks()) << c.name;
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            const Cell& cell = buffer.at(static_cast<std::uint16_t>(1 + i), 0);
            EXPECT_EQ(cell.ch, c.cells[i].ch) << c.name << " cell " << i;
            EXPECT_EQ(buffer.marks(cell), c.cells[i].marks) << c.name << " cell " << i;
        }
    }
}

// Writing over a cell takes its marks away, also where a wide character's
// other half is blanked.
TEST(SetString, OverwritingACellDropsItsMarks) {
    Buffer buffer({0, 0, 4, 1});
    buffer.set_string(0, 0, "e\u0301\u4E2D\u0308", 4, Style{});
    buffer.set_string(0, 0, "a", 1, Style{});
    buffer.set_string(2, 0, "b", 1, Style{});  // onto the right half of the wide character
    EXPECT_EQ(buffer.at(0, 0).ch, U'a');
    EXPECT_FALSE(buffer.at(0, 0).has_marks());
    EXPECT_FALSE(buffer.at(1, 0).has_marks());
    EXPECT_EQ(buffer.at(1, 0).ch, U' ');
    EXPECT_EQ(buffer.at(2, 0).ch, U'b');
}

// Long printable ASCII runs are taken eight bytes at a time: a byte that
// ends the run must be found at every place in such a word and in the bytes
// after the last whole word, for text of any length.
TEST(SetString, AnyByteThatIsNoPrintableAsciiEndsARun) {
    struct Odd {
        std::string_view bytes;
        char32_t shown;
    };
    const Odd odds[] = {{"\t", text::visible_substitute(U'\t')},
                        {"\x1f", text::visible_substitute(0x1F)},
                        {"\x7f", text::visible_substitute(0x7F)},
                        {"\u00E9", 0xE9},
                        {"\u4E2D", 0x4E2D}};
    for (const Odd& odd : odds) {
        for (std::size_t length = 1; length <= 20; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string line(at, 'a');
                line.append(odd.bytes);
                line.append(length - 1 - at, 'b');
                Buffer buffer({0, 0, 24, 1});
                buffer.set_string(0, 0, line, 24, Style{});
                const std::size_t wide = odd.shown == 0x4E2D ? 1 : 0;
                for (std::size_t x = 0; x < 24; ++x) {
                    char32_t want = x < at ? U'a' : x < length + wide ? U'b' : U' ';
                    if (x == at) want = odd.shown;
                    if (wide != 0 && x == at + 1) want = Cell::continuation;
                    EXPECT_EQ(buffer.at(static_cast<std::uint16_t>(x), 0).ch, want)
                        << int{odd.bytes[0]} << " at " << at << " of " << length << " x=" << x;
                }
            }
        }
    }
}

// Every combination of what a style sets (the buffer has a loop for each),
// the empty style first.
std::vector<Style> style_combinations() {
    Style fg;
    fg.fg = Color::indexed(2);
    Style bg;
    bg.bg = Color::rgb(1, 2, 3);
    Style attrs;
    attrs.add_attrs = attr_italic;
    return {Style{}, fg, bg, attrs, fg.then(bg), fg.then(attrs), bg.then(attrs), fg.then(bg).then(attrs)};
}

// What the cells have before a test lays a style over them.
Style base_style() {
    Style base;
    base.fg = Color::indexed(7);
    base.add_attrs = attr_bold;
    return base;
}

// The style goes on with the characters: over exactly the cells written, for
// each combination of what it sets, runs of any length cut anywhere, and in
// buffers with and without marks (each has loops of its own).
TEST(SetString, LaysItsStyleOverExactlyTheCellsWritten) {
    const std::vector<Style> styles = style_combinations();
    const Style base = base_style();
    const CellStyle before = base.apply_to(CellStyle{});
    const std::string letters = "abcdefghijklmnopqrst";
    for (const bool marks : {false, true}) {
        for (const Style& style : styles) {
            for (std::size_t length = 0; length <= letters.size(); ++length) {
                for (std::uint16_t max_width = 0; max_width <= 21; ++max_width) {
                    // ASCII, then a wide character that fits or is cut.
                    const std::string line = letters.substr(0, length) + "\u4E2D";
                    Buffer buffer({0, 0, 24, 2});
                    buffer.set_style({0, 0, 24, 2}, base);
                    if (marks) buffer.set_string(0, 1, "e\u0301", 1, Style{});
                    const std::uint16_t used = buffer.set_string(1, 0, line, max_width, style);
                    const std::size_t fits = std::min<std::size_t>(length, max_width);
                    const std::size_t want_used = fits + (length + 2 <= max_width ? 2 : 0);
                    ASSERT_EQ(used, want_used) << "length " << length << " max " << max_width;
                    for (std::uint16_t x = 0; x < 24; ++x) {
                        const bool written = x >= 1 && x < 1 + used;
                        const char32_t want = x >= 1 && x < 1 + fits ? static_cast<char32_t>(letters[x - 1])
                                              : x == 1 + length && written ? char32_t{0x4E2D}
                                              : x == 2 + length && written ? Cell::continuation
                                                                           : U' ';
                        EXPECT_EQ(buffer.at(x, 0).ch, want) << "length " << length << " max " << max_width << " x=" << x;
                        EXPECT_EQ(buffer.at(x, 0).style, written ? style.apply_to(before) : before)
                            << "marks " << marks << " length " << length << " max " << max_width << " x=" << x;
                    }
                }
            }
        }
    }
}

// A style laid over a rectangle changes what it sets in exactly the cells
// inside, for each combination of what is set and any width.
TEST(SetStyle, LaysTheStyleOverExactlyTheCellsInside) {
    // The empty style changes nothing, so it is left out here.
    const std::vector<Style> all = style_combinations();
    const std::vector<Style> styles(all.begin() + 1, all.end());
    const Style base = base_style();
    for (const Style& style : styles) {
        for (std::uint16_t x = 0; x < 3; ++x) {
            for (std::uint16_t width = 0; width <= 11; ++width) {
                Buffer buffer({0, 0, 16, 3});
                buffer.set_style({0, 0, 16, 3}, base);
                buffer.set_style({x, 1, width, 1}, style);
                const CellStyle before = base.apply_to(CellStyle{});
                for (std::uint16_t y = 0; y < 3; ++y) {
                    for (std::uint16_t col = 0; col < 16; ++col) {
                        const bool inside = y == 1 && col >= x && col < x + width;
                        EXPECT_EQ(buffer.at(col, y).style, inside ? style.apply_to(before) : before)
                            << "x=" << x << " width=" << width << " col=" << col << " y=" << y;
                    }
                }
            }
        }
    }
}

// Cells written over leave their marks' entries behind until the next
// reset; once the table is full, the entries still held are kept and the
// others make room.
TEST(SetString, MarksSurviveManyOverwritesWithoutAReset) {
    Buffer buffer({0, 0, 3, 1});
    buffer.set_string(0, 0, "a\u0301", 1, Style{});
    for (int i = 0; i < 70'000; ++i) buffer.set_string(1, 0, i % 2 == 0 ? "e\u0302" : "o\u0323\u0300", 1, Style{});
    buffer.set_string(2, 0, "u\u0308", 1, Style{});
    EXPECT_EQ(buffer.marks(0, 0), (Cell::Marks{0x301}));
    EXPECT_EQ(buffer.at(1, 0).ch, U'o');
    EXPECT_EQ(buffer.marks(1, 0), (Cell::Marks{0x323, 0x300}));
    EXPECT_EQ(buffer.marks(2, 0), (Cell::Marks{0x308}));
    buffer.reset();
    EXPECT_FALSE(buffer.has_marks());
    EXPECT_FALSE(buffer.at(0, 0).has_marks());
}

// The frames must hold what they were given cell for cell, marks included.
::testing::AssertionResult same_cells(const Buffer& a, const Buffer& b) {
    if (!(a.area() == b.area())) return ::testing::AssertionFailure() << "areas differ";
    const Rect area = a.area();
    for (std::uint16_t y = area.y; y < area.bottom(); ++y)
        for (std::uint16_t x = area.x; x < area.right(); ++x) {
            const Cell& p = a.at(x, y);
            const Cell& q = b.at(x, y);
            if (p.ch != q.ch || p.style != q.style || a.marks(p) != b.marks(q))
                return ::testing::AssertionFailure() << "cell " << x << "," << y << ": U+" << std::hex
                                                     << static_cast<std::uint32_t>(p.ch) << " against U+"
                                                     << static_cast<std::uint32_t>(q.ch);
        }
    return ::testing::AssertionSuccess();
}

// set_string's ASCII run is only faster: character by character, the same
// random frames come out with the same cells.
TEST(SetString, TheAsciiRunWritesWhatCharacterByCharacterWrites) {
    std::vector<Buffer> by_run;
    std::vector<Buffer> by_character;
    const auto into = [](std::vector<Buffer>& frames) {
        return [&frames](unsigned, unsigned, const Buffer& next, const Buffer&, Rng&) { frames.push_back(next); };
    };
    random_frame_sequences(into(by_run));
    random_frame_sequences(into(by_character), &Buffer::set_string_by_character);
    ASSERT_EQ(by_run.size(), by_character.size());
    for (std::size_t i = 0; i < by_run.size(); ++i)
        ASSERT_TRUE(same_cells(by_run[i], by_character[i])) << "seed " << 1 + i / 4 << " frame " << i % 4;
}

}  // namespace
}  // namespace halvorn::tui
