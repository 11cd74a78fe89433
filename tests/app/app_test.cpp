/*
 * Unit tests for the app layer: the fixed catalogue of nine sources, how a home folder is joined
 * into its paths, the existence marks taken from the file system and their fixed capacity, and the
 * cursor and toggle moves of App. Each test builds its own catalogue or App, so no state carries
 * from one test to another.
 */
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/catalogue.hpp"
#include "app/exists.hpp"
#include "harness/pty_harness.hpp"

namespace {

using namespace halvorn::app;

TEST(Catalogue, NineEntriesInOrderAllSelected) {
    // The row order below is the order the screen shows; index k of `expected` is row k.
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

// The home string is prefixed to "/.config/hypr" with no normalising: a trailing slash gives "//",
// and an empty home gives a path rooted at "/".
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

// One mark per source in row order: a link counts by its target, a dangling
// link and a missing path are absent, and every call tests anew.
TEST(Existence, MarksFollowLinksAndAreTakenNow) {
    // With only .zshrc (row 2) and the waybar link to a real folder (row 4) present, those are the
    // only true marks; the dangling wofi link (row 6) stays false.
    const halvorn::testing::TempDir home;
    home.make_dir("dotfiles/waybar");
    home.symlink(home.path() + "/dotfiles/waybar", ".config/waybar");
    home.symlink(home.path() + "/nowhere", ".config/wofi");
    home.write_file(".zshrc", "");
    const SourceCatalogue sources = build_catalogue(home.path());
    ExistenceMarks expected(9);
    expected.set(2, true);
    expected.set(4, true);
    EXPECT_EQ(existence_marks(sources), expected);
    // Creating hypr after the first call must turn on row 0, which shows the marks are not cached.
    home.make_dir(".config/hypr");
    expected.set(0, true);
    EXPECT_EQ(existence_marks(sources), expected);
}

// The marks live in one word: each keeps its own bit up to the last one
// held, and a source past the capacity gets no mark, not a wrong one.
TEST(Existence, MarksKeepTheirOwnBitsUpToTheCapacity) {
    ExistenceMarks marks;
    // Pushing capacity+3 marks keeps size at capacity: the three extra pushes are dropped, and
    // reading past the capacity gives false.
    for (std::size_t i = 0; i < ExistenceMarks::capacity + 3; ++i) marks.push_back(i % 3 == 0);
    ASSERT_EQ(marks.size(), ExistenceMarks::capacity);
    for (std::size_t i = 0; i < ExistenceMarks::capacity + 3; ++i)
        EXPECT_EQ(marks[i], i < ExistenceMarks::capacity && i % 3 == 0) << i;
    marks.set(63, true);
    marks.set(0, false);
    EXPECT_TRUE(marks[63]);
    EXPECT_FALSE(marks[0]);
    EXPECT_TRUE(marks[3]);

    const halvorn::testing::TempDir home;
    home.write_file(".zshrc", "");
    SourceCatalogue sources;
    // The nine-source catalogue is repeated until there is at least one source past the capacity;
    // only .zshrc exists, so the true marks are those with i % 9 == 2 below the capacity.
    while (sources.size() < ExistenceMarks::capacity + 1)
        for (const BackupSource& source : build_catalogue(home.path())) sources.push_back(source);
    const ExistenceMarks found = existence_marks(sources);
    ASSERT_EQ(found.size(), ExistenceMarks::capacity);
    for (std::size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(found[i], i < ExistenceMarks::capacity && i % 9 == 2) << i;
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
        App app = make_app(build_catalogue("/h"), "");
        app.list_cursor = c.from;
        c.down ? app.move_down() : app.move_up();
        EXPECT_EQ(app.list_cursor, c.to);
        EXPECT_EQ(app.scroll_offset, 0u) << "only the screen moves the window";
    }
}

TEST(Cursor, ToggleFlipsOnlyTheHighlightedRow) {
    App app = make_app(build_catalogue("/h"), "first words");
    EXPECT_EQ(app.status, "first words");
    EXPECT_EQ(app.list_cursor, std::optional<std::size_t>(0));
    EXPECT_EQ(app.scroll_offset, 0u);
    app.list_cursor = 3;
    app.toggle_selected();
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(app.sources[i].selected, i != 3) << i;
    app.toggle_selected();
    EXPECT_TRUE(app.sources[3].selected);
    // With no highlighted row, toggling changes no source.
    app.list_cursor.reset();
    app.toggle_selected();
    for (const BackupSource& s : app.sources) EXPECT_TRUE(s.selected);
}

}  // namespace
