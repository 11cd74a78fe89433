// Reading HOME at start-up: the value as found, or the fault report's message line.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "main/home.hpp"

namespace {

using namespace halvorn;

// A present value is returned as found, even when empty, and valid UTF-8 beyond ASCII is accepted.
// A null pointer gives HomeNotPresent, and invalid UTF-8 gives HomeNotUnicode.
TEST(Home, ReadingTheEnvironmentValue) {
    EXPECT_EQ(std::get<std::string>(home_from_env_value("/home/u")), "/home/u");
    EXPECT_EQ(std::get<std::string>(home_from_env_value("")), "");
    EXPECT_EQ(std::get<std::string>(home_from_env_value("/home/jörg")), "/home/jörg");
    EXPECT_TRUE(std::holds_alternative<HomeNotPresent>(home_from_env_value(nullptr)));
    EXPECT_TRUE(std::holds_alternative<HomeNotUnicode>(home_from_env_value("/home/\xFF")));
}

TEST(Home, FaultMessages) {
    struct Case {
        HomeResult failure;
        std::string message;
    } cases[] = {
        {HomeNotPresent{}, "Konnte $HOME nicht finden: NotPresent"},
        {HomeNotUnicode{"/home/\xFF"}, "Konnte $HOME nicht finden: NotUnicode(\"/home/\\xFF\")"},
        {HomeNotUnicode{"a\"b\\c\xC3"}, "Konnte $HOME nicht finden: NotUnicode(\"a\\\"b\\\\c\\xC3\")"},
        {HomeNotUnicode{"\xE2\x9C\x94\n\x80"}, "Konnte $HOME nicht finden: NotUnicode(\"✔\\n\\x80\")"},
        {HomeNotUnicode{"\x1b\xED\xA0\x80"}, "Konnte $HOME nicht finden: NotUnicode(\"\\u{1b}\\xED\\xA0\\x80\")"},
        // C1 controls: U+009B is a one-character CSI that would recolour the shell.
        {HomeNotUnicode{"/tmp/\xff\xc2\x9b" "31m"}, "Konnte $HOME nicht finden: NotUnicode(\"/tmp/\\xFF\\u{9b}31m\")"},
        {HomeNotUnicode{"\xc2\x80\xc2\x9f\xc2\xa0\xff"}, "Konnte $HOME nicht finden: NotUnicode(\"\\u{80}\\u{9f}\u00a0\\xFF\")"},
        // Bidi controls at the edges of their ranges; their neighbours stay as they are.
        {HomeNotUnicode{"\xd8\x9c\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\x90\xff"},
         "Konnte $HOME nicht finden: NotUnicode(\"\\u{61c}\u200d\\u{200e}\\u{200f}\u2010\\xFF\")"},
        {HomeNotUnicode{"\xe2\x80\xa9\xe2\x80\xaa\xe2\x80\xae\xe2\x80\xaf\xff"},
         "Konnte $HOME nicht finden: NotUnicode(\"\u2029\\u{202a}\\u{202e}\u202f\\xFF\")"},
        {HomeNotUnicode{"\xe2\x81\xa5\xe2\x81\xa6\xe2\x81\xa9\xe2\x81\xaa\xff"},
         "Konnte $HOME nicht finden: NotUnicode(\"\u2065\\u{2066}\\u{2069}\u206a\\xFF\")"},
    };
    // Each failure is compared with its whole message line.
    for (const Case& c : cases) EXPECT_EQ(home_error_message(c.failure), c.message);
}

}  // namespace
