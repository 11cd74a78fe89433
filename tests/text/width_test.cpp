#include "text/width.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace halvorn::text {
namespace {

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

// The shortcut for whole narrow blocks must agree with the tables for every
// code point, the edges of each block next to a wide or zero-width one included.
TEST(CharWidth, ShortcutsAgreeWithTheTables) {
    int mismatches = 0;
    for (char32_t ch = 0; ch <= 0x10FFFF; ++ch) {
        if (char_width(ch) == searched_char_width(ch)) continue;
        if (++mismatches <= 5) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(ch);
    }
    EXPECT_EQ(mismatches, 0);
}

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
    for (char32_t ch : {0x0301, 0x0E34, 0x1161, 0x11AB, 0x200C, 0x200D, 0xFE0F, 0xE0100, 0x20E3})
        EXPECT_TRUE(is_mark(ch)) << std::hex << static_cast<unsigned>(ch);
    for (char32_t ch : {0x41, 0xAD, 0x061C, 0x200E, 0x200F, 0x202A, 0x202E, 0x2066, 0x2069, 0x2028, 0x2029, 0x4E2D})
        EXPECT_FALSE(is_mark(ch)) << std::hex << static_cast<unsigned>(ch);
}

}  // namespace
}  // namespace halvorn::text
