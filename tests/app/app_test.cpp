#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/catalogue.hpp"
#include "app/home.hpp"

namespace {

using namespace halvorn::app;

TEST(Catalogue, NineEntriesInOrderAllSelected) {
    const SourceCatalogue sources = build_catalogue("/home/u");
    const char* expected[][3] = {
        {"Hyprland Config", "/home/u/.config/hypr", "hypr"},
        {"Terraria Saves", "/home/u/.local/share/Terraria", "games/Terraria"},
        {"Zsh Config", "/home/u/.zshrc", "shell/zshrc"},
        {"Starship Config", "/home/u/.config/starship.toml", "shell/starship.toml"},
        {"Waybar Config", "/home/u/.config/waybar", "waybar"},
        {"Opencode Agents", "/home/u/.config/opencode/agents", "opencode/agents"},
        {"Wofi Config", "/home/u/.config/wofi", "wofi"},
        {"Mako Config", "/home/u/.config/mako", "mako"},
        {"Zellij Config", "/home/u/.config/zellij", "zellij"},
    };
    ASSERT_EQ(sources.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(sources[i].label, expected[i][0]) << i;
        EXPECT_EQ(sources[i].source_path, expected[i][1]) << i;
        EXPECT_EQ(sources[i].archive_subpath, expected[i][2]) << i;
        EXPECT_TRUE(sources[i].selected) << i;
    }
}

TEST(Catalogue, HomeIsConcatenatedAsIs) {
    struct Case {
        const char* home;
        const char* first_path;
    } cases[] = {
        {"/home/u", "/home/u/.config/hypr"},
        {"/home/u/", "/home/u//.config/hypr"},  // the doubled separator stays
        {"", "/.config/hypr"},
        {"rel", "rel/.config/hypr"},
        {"-dash", "-dash/.config/hypr"},
    };
    for (const Case& c : cases) EXPECT_EQ(build_catalogue(c.home).front().source_path, c.first_path) << c.home;
}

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
    for (const Case& c : cases) EXPECT_EQ(home_error_message(c.failure), c.message);
}

TEST(Cursor, MovesWrapAround) {
    struct Case {
        std::optional<std::size_t> from;
        bool down;
        std::size_t to;
    } cases[] = {
        {std::nullopt, false, 0}, {0, false, 8}, {5, false, 4}, {8, false, 7},
        {std::nullopt, true, 0},  {8, true, 0},  {0, true, 1},  {4, true, 5},
    };
    for (const Case& c : cases) {
        App app = make_app(build_catalogue("/h"));
        app.list.selected = c.from;
        c.down ? app.move_down() : app.move_up();
        EXPECT_EQ(app.list.selected, c.to);
    }
}

TEST(Cursor, ToggleFlipsOnlyTheHighlightedRow) {
    App app = make_app(build_catalogue("/h"));
    EXPECT_EQ(app.status, "Leertaste = Toggle | 'b' = Backup | 'q' = Exit");
    EXPECT_EQ(app.status.size(), 46u);
    app.list.selected = 3;
    app.toggle_selected();
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(app.sources[i].selected, i != 3) << i;
    app.toggle_selected();
    EXPECT_TRUE(app.sources[3].selected);
    app.list.selected.reset();
    app.toggle_selected();
    for (const BackupSource& s : app.sources) EXPECT_TRUE(s.selected);
}

}  // namespace
