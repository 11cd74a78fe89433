/*
 * Checks the text layer under the buffer: the columns each code point takes, how controls get
 * printable substitutes, strict UTF-8 decoding and encoding, the width of whole strings, which
 * code points count as marks, and how Buffer::set_string attaches marks to the cell of their base.
 * decode_all drives next_scalar over a whole string and is shared by the decoding and round-trip
 * tests. The set_string cases each write into a fresh one-row buffer whose first cell is filled
 * beforehand, so marks that leak to the left of the text show up.
 */
#include "tui/text_width.hpp"

#include <gtest/gtest.h>

#include <array>

#include "tui/buffer.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace halvorn::tui {
namespace {

// One expected width per code point: 0 for zero-width characters, 1 for narrow, 2 for wide.
struct WidthCase {
    char32_t ch;
    int width;
};

// Both ends of the tables and of single ranges, so an off-by-one in the
// search shows up.
constexpr WidthCase width_cases[] = {
    {U'a', 1}, {U' ', 1}, {U'~', 1}, {0xE9, 1}, {0xAD, 1}, {0xFF, 1},
    // controls count through their (narrow) substitute
    {0x07, 1}, {0x7F, 1}, {0x85, 1},
    // combining marks and other zero-width characters
    {0x2FF, 1}, {0x300, 0}, {0x36F, 0}, {0x370, 1}, {0x483, 0}, {0x489, 0}, {0x591, 0}, {0x5BD, 0},
    {0x200B, 0}, {0x200C, 0}, {0x200D, 0}, {0x200F, 0}, {0x2028, 0}, {0x202E, 0}, {0x2060, 0},
    {0xFE00, 0}, {0xFE0F, 0}, {0xFEFF, 0}, {0x1160, 0}, {0xE0100, 0}, {0xE01EF, 0}, {0xE01F0, 1},
    // East Asian wide and fullwidth
    {0x10FF, 1}, {0x1100, 2}, {0x115F, 2}, {0x2E80, 2}, {0x3000, 2}, {0x302A, 0}, {0x303E, 2}, {0x303F, 1},
    {0x3041, 2}, {0x33FF, 2}, {0x3400, 2}, {0x4E00, 2}, {0x9FFF, 2}, {0xA4CF, 2}, {0xAC00, 2}, {0xD7A3, 2},
    {0xD7A4, 1}, {0xF900, 2}, {0xFAFF, 2}, {0xFE30, 2}, {0xFF01, 2}, {0xFF60, 2}, {0xFF61, 1}, {0xFFE0, 2},
    {0xFFE6, 2}, {0xFFE7, 1}, {0x20000, 2}, {0x2FFFD, 2}, {0x30000, 2}, {0x3FFFD, 2}, {0x3FFFE, 1},
    // emoji
    {0x1F300, 2}, {0x1F600, 2}, {0x1F64F, 2}, {0x1F650, 1}, {0x1F680, 2}, {0x1F900, 2}, {0x1F9FF, 2},
    {0x231A, 2}, {0x2705, 2}, {0x1F1E6, 1},
    // the symbols on Halvorn's screen stay narrow
    {0x2714, 1}, {0x2718, 1}, {0x250C, 1}, {0x2500, 1}, {0x2502, 1}, {0x2510, 1}, {0x2514, 1}, {0x2518, 1},
    {0x10FFFF, 1},
};

TEST(CharWidth, MatchesTable) {
    for (const WidthCase& c : width_cases)
        EXPECT_EQ(char_width(c.ch), c.width) << "U+" << std::hex << static_cast<unsigned>(c.ch);
}

// For every control, the substitute must itself be no control and one column wide, so a
// substituted control always fills exactly one cell; C1 controls map to U+FFFD rather than to a
// control picture.
TEST(Control, C0DelAndC1AreControlsAndGetVisibleSubstitutes) {
    struct Case {
        char32_t ch;
        bool control;
        char32_t substitute;
    };
    constexpr Case cases[] = {
        {0x00, true, 0x2400},  {0x07, true, 0x2407},  {0x1B, true, 0x241B}, {0x1F, true, 0x241F},
        {0x20, false, 0x20},   {0x7E, false, 0x7E},   {0x7F, true, 0x2421}, {0x80, true, 0xFFFD},
        {0x9F, true, 0xFFFD},  {0xA0, false, 0xA0},   {0x4E00, false, 0x4E00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_control(c.ch), c.control) << std::hex << static_cast<unsigned>(c.ch);
        EXPECT_EQ(visible_substitute(c.ch), c.substitute) << std::hex << static_cast<unsigned>(c.ch);
        if (c.control) {
            EXPECT_FALSE(is_control(visible_substitute(c.ch)));
            EXPECT_EQ(char_width(visible_substitute(c.ch)), 1);
        }
    }
}

// Collects every scalar next_scalar yields while it advances pos through the text.
std::vector<char32_t> decode_all(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t before = pos;
        out.push_back(next_scalar(text, pos));
        // Stops if pos stood still or ran past the end, so a decoder that makes no progress ends
        // with a failure instead of looping forever.
        if (pos <= before || pos > text.size()) {
            ADD_FAILURE() << "position went from " << before << " to " << pos;
            break;
        }
    }
    return out;
}

// The cases show how bytes map to U+FFFD: an overlong, surrogate or out-of-range sequence gives
// one replacement per byte, e.g. "\xE0\x80\x80" gives three, while a truncated but valid prefix
// gives one and decoding resumes at the byte that cut it off, e.g. "\xE4\xB8" "b" gives bad then
// 'b'.
TEST(NextScalar, DecodesStrictly) {
    constexpr char32_t bad = 0xFFFD;
    struct Case {
        const char* name;
        std::string_view bytes;
        std::vector<char32_t> scalars;
    };
    const Case cases[] = {
        {"ascii", "aZ~", {U'a', U'Z', U'~'}},
        {"two bytes", "\xC3\xA9", {0xE9}},
        {"three bytes", "\xE4\xB8\xAD", {0x4E2D}},
        {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
        {"boundaries", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}},
        {"around surrogates", "\xED\x9F\xBF\xEE\x80\x80", {0xD7FF, 0xE000}},
        {"lone continuation", "\x80" "a", {bad, U'a'}},
        {"overlong two bytes", "\xC0\x80", {bad, bad}},
        {"overlong slash", "\xC1\xAF", {bad, bad}},
        {"overlong three bytes", "\xE0\x80\x80", {bad, bad, bad}},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", {bad, bad, bad, bad}},
        {"surrogate", "\xED\xA0\x80", {bad, bad, bad}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {bad, bad, bad, bad}},
        {"invalid lead", "\xF5\x80\xFF", {bad, bad, bad}},
        {"truncated at end", "a\xE4\xB8", {U'a', bad}},
        {"truncated before ascii", "\xE4\xB8" "b", {bad, U'b'}},
        {"lead interrupted by lead", "\xC3\xC3\xA9", {bad, 0xE9}},
        {"four bytes cut short", "\xF0\x9F\x98" "c", {bad, U'c'}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_all(c.bytes), c.scalars) << c.name;
}

TEST(AppendUtf8, RoundTripsAndReplacesInvalidScalars) {
    // Each value sits at an edge of a UTF-8 length class or next to the surrogate range, so each
    // encoded length is decoded back once.
    for (char32_t ch : {char32_t{0x41}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                        char32_t{0xD7FF}, char32_t{0xE000}, char32_t{0xFFFD}, char32_t{0xFFFF}, char32_t{0x10000},
                        char32_t{0x1F600}, char32_t{0x10FFFF}}) {
        std::string bytes;
        append_utf8(bytes, ch);
        EXPECT_EQ(decode_all(bytes), std::vector<char32_t>{ch}) << std::hex << static_cast<unsigned>(ch);
    }
    // The leading "x" checks that append_utf8 appends rather than replaces; a surrogate and a
    // value past U+10FFFF each come out as the three bytes of U+FFFD.
    std::string bytes = "x";
    append_utf8(bytes, 0xD800);
    append_utf8(bytes, 0x110000);
    EXPECT_EQ(bytes, "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

// A tab counts one column through its substitute, so "tab\there" is 8; the two invalid bytes
// "\xFF\xFE" decode to two one-column replacements; the check mark and box-drawing characters stay
// narrow.
TEST(TextWidth, CountsColumns) {
    struct Case {
        std::string_view text;
        std::size_t width;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"[X] \u2714 Hyprland", 14},
        {"\u4E2D\u6587", 4},
        {"e\u0301", 1},
        {"a\u200Db", 2},
        {"\U0001F600!", 3},
        {"tab\there", 8},
        {"\xFF\xFE", 2},
        {"\u250C\u2500\u2510", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(text_width(c.text), c.width) << c.text;
}

TEST(IsMark, JoinersAndMarksButNoLayoutControls) {
    // Combining marks, Hangul vowel and final jamo, the zero-width joiners, and variation
    // selectors are marks; soft hyphen, bidi controls and line or paragraph separators are not.
    for (char32_t ch : {0x0301, 0x0E34, 0x1161, 0x11AB, 0x200C, 0x200D, 0xFE0F, 0xE0100, 0x20E3})
        EXPECT_TRUE(is_mark(ch)) << std::hex << static_cast<unsigned>(ch);
    for (char32_t ch : {0x41, 0xAD, 0x061C, 0x200E, 0x200F, 0x202A, 0x202E, 0x2066, 0x2069, 0x2028, 0x2029, 0x4E2D})
        EXPECT_FALSE(is_mark(ch)) << std::hex << static_cast<unsigned>(ch);
}

// A cell holds its base and the marks after it; it keeps the base's width.
TEST(SetString, MarksJoinTheCellOfTheirBase) {
    using Marks = std::array<char32_t, Cell::max_marks>;
    struct Expect {
        char32_t ch;
        Marks marks;
    };
    struct Case {
        const char* name;
        std::string_view text;
        // max_width caps the columns set_string may fill; columns is the count it is expected to
        // return.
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
        // Eight columns is wider than any case needs, so a cell past the text shows as a blank.
        Buffer buffer({0, 0, 8, 1});
        buffer.set_string(0, 0, "\u00E9", 1, Style{});  // a cell left of the text, never joined
        EXPECT_EQ(buffer.set_string(1, 0, c.text, c.max_width, Style{}), c.columns) << c.name;
        EXPECT_EQ(buffer.at(0, 0).ch, 0xE9u) << c.name;
        EXPECT_FALSE(buffer.at(0, 0).has_marks()) << c.name;
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            // Cells are read from x = 1, so a wide base is followed by a Cell::continuation cell,
            // as in the Hangul case: 0x1112 takes two columns and '!' a third, three in all.
            const Cell& cell = buffer.at(static_cast<std::uint16_t>(1 + i), 0);
            EXPECT_EQ(cell.ch, c.cells[i].ch) << c.name << " cell " << i;
            EXPECT_EQ(cell.marks, c.cells[i].marks) << c.name << " cell " << i;
        }
    }
}

// Writing over a cell takes its marks away, also where a wide character's
// other half is blanked.
TEST(SetString, OverwritingACellDropsItsMarks) {
    Buffer buffer({0, 0, 4, 1});
    // Lays out 'e' with its acute in column 0 and the wide character with a diaeresis in columns 1
    // and 2.
    buffer.set_string(0, 0, "e\u0301\u4E2D\u0308", 4, Style{});
    buffer.set_string(0, 0, "a", 1, Style{});
    // Writing over the right half of the wide character leaves its left half as a blank, which
    // must not keep the diaeresis mark.
    buffer.set_string(2, 0, "b", 1, Style{});  // onto the right half of the wide character
    EXPECT_EQ(buffer.at(0, 0).ch, U'a');
    EXPECT_FALSE(buffer.at(0, 0).has_marks());
    EXPECT_FALSE(buffer.at(1, 0).has_marks());
    EXPECT_EQ(buffer.at(1, 0).ch, U' ');
    EXPECT_EQ(buffer.at(2, 0).ch, U'b');
}

}  // namespace
}  // namespace halvorn::tui
