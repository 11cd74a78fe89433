/*
 * Tests the UTF-8 routines from text/utf8.hpp against tables of byte strings, each row named so
 * that a failing expectation says which row broke. decode_all drives next_scalar through a whole
 * string and also checks that every call moves the position forward without passing the end.
 * decode_step is checked for its result kind and the length it reports. append_utf8 output is fed
 * back through decode_all, and is_valid_utf8 is checked on good and broken text.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace halvorn::text {
namespace {

// Makes one next_scalar call per scalar until the position reaches the end. The guard records a
// failure and stops if a call leaves the position unmoved or past the end, which would otherwise
// loop forever or read out of range.
std::vector<char32_t> decode_all(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t before = pos;
        out.push_back(next_scalar(text, pos));
        if (pos <= before || pos > text.size()) {
            ADD_FAILURE() << "position went from " << before << " to " << pos;
            break;
        }
    }
    return out;
}

// Per the table, overlong, surrogate, above-range and invalid-lead inputs give one bad per byte. A
// cut-short start gives a single bad for all its bytes, so "a\xE4\xB8" becomes 'a' then one bad.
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

// What a reader of a byte stream needs: a cut-off start is Incomplete with
// all its bytes, never Invalid, and an Invalid step stops before the byte
// that broke the sequence.
TEST(DecodeStep, TellsIncompleteFromInvalid) {
    using R = Utf8Step::Result;
    struct Case {
        const char* name;
        std::string_view bytes;
        R result;
        std::size_t length;
        char32_t scalar;  // for Scalar
    };
    const Case cases[] = {
        {"ascii before more", "ab", R::Scalar, 1, U'a'},
        {"two bytes before more", "\xC3\xA9z", R::Scalar, 2, 0xE9},
        {"four bytes", "\xF4\x8F\xBF\xBF", R::Scalar, 4, 0x10FFFF},
        {"lead alone", "\xE4", R::Incomplete, 1, 0},
        {"three of four", "\xF0\x9F\x98", R::Incomplete, 3, 0},
        {"surrogate start", "\xED\xA0", R::Invalid, 1, 0},
        {"overlong start", "\xE0\x9F", R::Invalid, 1, 0},
        {"past U+10FFFF", "\xF4\x90", R::Invalid, 1, 0},
        {"broken third byte", "\xE4\xB8" "a", R::Invalid, 2, 0},
        {"broken fourth byte", "\xF0\x9F\x98\xC3", R::Invalid, 3, 0},
        {"stray continuation", "\x80\x80", R::Invalid, 1, 0},
        {"C0 lead", "\xC0\x80", R::Invalid, 1, 0},
        {"F5 lead", "\xF5\x80\x80\x80", R::Invalid, 1, 0},
    };
    // Length is checked for every result, since a stream reader keeps an Incomplete start whole
    // and skips only an Invalid step's bytes. Scalar is compared only for Scalar rows, as the
    // other rows leave it 0.
    for (const Case& c : cases) {
        const Utf8Step step = decode_step(c.bytes);
        EXPECT_EQ(step.result, c.result) << c.name;
        EXPECT_EQ(step.length, c.length) << c.name;
        if (c.result == R::Scalar) {
            EXPECT_EQ(step.scalar, c.scalar) << c.name;
        }
    }
}

TEST(AppendUtf8, RoundTripsAndReplacesInvalidScalars) {
    // The values sit on each encoding length's edges and on both sides of the surrogate range, so
    // every length round-trips exactly.
    for (char32_t ch : {char32_t{0x41}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                        char32_t{0xD7FF}, char32_t{0xE000}, char32_t{0xFFFD}, char32_t{0xFFFF}, char32_t{0x10000},
                        char32_t{0x1F600}, char32_t{0x10FFFF}}) {
        std::string bytes;
        append_utf8(bytes, ch);
        EXPECT_EQ(decode_all(bytes), std::vector<char32_t>{ch}) << std::hex << static_cast<unsigned>(ch);
    }
    // Both invalid inputs append the same three-byte replacement after the "x" already there,
    // which stays in place.
    std::string bytes = "x";
    append_utf8(bytes, 0xD800);
    append_utf8(bytes, 0x110000);
    EXPECT_EQ(bytes, "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(IsValidUtf8, AcceptsOnlyWellFormedText) {
    EXPECT_TRUE(is_valid_utf8("plain ✔ 日本 \xF0\x9F\x98\x80"));
    // Each rejected string is one short sequence for one kind of fault. Being C strings, none can
    // hold a zero byte.
    for (const char* bad : {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x9C", "\xFE"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

}  // namespace
}  // namespace halvorn::text
