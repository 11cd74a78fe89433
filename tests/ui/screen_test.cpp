#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "support/screen_rows.hpp"
#include "text/utf8.hpp"
#include "text/width.hpp"
#include "ui/screen.hpp"
#include "ui/words.hpp"

namespace {

using namespace halvorn;

std::string line(const tui::Buffer& buffer, std::uint16_t y) {
    std::string out;
    for (std::uint16_t x = 0; x < buffer.area().width; ++x) {
        const char32_t ch = buffer.at(x, y).ch;
        if (ch != tui::Cell::continuation) text::append_utf8(out, ch);
    }
    return out;
}

TEST(RowText, ColumnsAndBoxes) {
    app::BackupSource source{"Hyprland Config", "/home/u/.config/hypr", "hypr", true};
    const std::string found = ui::row_text(source, true);
    EXPECT_EQ(found, "[X] ✔ Hyprland Config    | Gefunden        | Quelle: /home/u/.config/hypr");
    source.selected = false;
    const std::string missing = ui::row_text(source, false);
    EXPECT_EQ(missing, "[ ] ✘ Hyprland Config    | Nicht gefunden  | Quelle: /home/u/.config/hypr");
}

TEST(RowText, WidthsCountCharactersAndLongTextIsNeverCut) {
    app::BackupSource source{"Ünïcödé Läbel", "/ü", "x", true};
    // 13 characters, padded with 5 blanks although it takes more bytes.
    EXPECT_EQ(ui::row_text(source, true), "[X] ✔ Ünïcödé Läbel      | Gefunden        | Quelle: /ü");
    source.label = "A label longer than eighteen";
    EXPECT_EQ(ui::row_text(source, false), "[X] ✘ A label longer than eighteen | Nicht gefunden  | Quelle: /ü");
}

TEST(Title, Template) { EXPECT_EQ(ui::title_text("abc"), " Halvorn | abc "); }

// Nothing is read from disk: the home is a name, the existence marks are handed in.
class Screen : public ::testing::Test {
protected:
    const std::string home = "/tmp/halvorn-home";
    app::App app = app::make_app(app::build_catalogue(home), std::string(ui::words::help));
    app::ExistenceMarks exists = app::ExistenceMarks(9);

    tui::Buffer draw(std::uint16_t width, std::uint16_t height) {
        tui::Buffer buffer(tui::Rect{0, 0, width, height});
        tui::Frame frame{buffer, buffer.area()};
        ui::draw_screen(frame, app, exists);
        return buffer;
    }
    // Index of the source shown on inner line `line_index`, or -1 for a blank line.
    int shown(const tui::Buffer& buffer, std::uint16_t line_index) {
        const std::string text = line(buffer, static_cast<std::uint16_t>(line_index + 1));
        for (std::size_t i = 0; i < app.sources.size(); ++i)
            if (text.find(std::string(app.sources[i].label)) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
};

TEST_F(Screen, HundredByTwenty) {
    exists.set(0, true);
    const tui::Buffer b = draw(100, 20);
    EXPECT_EQ(line(b, 0), halvorn::testing::box_top(halvorn::testing::help_title, 100));
    EXPECT_EQ(line(b, 19), halvorn::testing::box_bottom(100));
    const std::string row1 = ">> [X] ✔ Hyprland Config    | Gefunden        | Quelle: " + home + "/.config/hypr";
    EXPECT_EQ(line(b, 1), "│" + row1 + std::string(98 - text::text_width(row1), ' ') + "│");
    EXPECT_EQ(line(b, 2).substr(0, 9), "│   [X]");
    for (std::uint16_t y = 10; y < 19; ++y) EXPECT_EQ(line(b, y), "│" + std::string(98, ' ') + "│") << y;

    // Highlighted row: green, bold on dark grey across the inner width; borders plain.
    for (std::uint16_t x = 1; x <= 98; ++x) {
        const tui::CellStyle& s = b.at(x, 1).style;
        EXPECT_EQ(s.fg, tui::Color::indexed(2)) << x;
        EXPECT_EQ(s.bg, tui::Color::rgb(40, 40, 40)) << x;
        EXPECT_EQ(s.attrs, tui::attr_bold) << x;
    }
    EXPECT_EQ(b.at(0, 1).style, tui::CellStyle{});
    EXPECT_EQ(b.at(99, 1).style, tui::CellStyle{});
    // A missing source: red across the row, no background, not bold.
    for (std::uint16_t x = 1; x <= 98; ++x) EXPECT_EQ(b.at(x, 2).style, (tui::CellStyle{tui::Color::indexed(1), {}, 0}));
}

TEST_F(Screen, EachRowShowsItsOwnMarkOfThisFrame) {
    exists.set(4, true);
    tui::Buffer b = draw(120, 12);
    EXPECT_NE(line(b, 5).find("✔ Waybar Config      | Gefunden"), std::string::npos);
    EXPECT_NE(line(b, 7).find("✘ Wofi Config        | Nicht gefunden"), std::string::npos);
    EXPECT_NE(line(b, 1).find("✘ Hyprland Config    | Nicht gefunden"), std::string::npos);
    exists.set(0, true);
    exists.set(4, false);
    b = draw(120, 12);
    EXPECT_NE(line(b, 1).find("✔ Hyprland Config    | Gefunden"), std::string::npos);
    EXPECT_NE(line(b, 5).find("✘ Waybar Config      | Nicht gefunden"), std::string::npos);
    // Fewer marks than sources: the rows without one are shown as missing.
    exists = {true};
    b = draw(120, 12);
    EXPECT_NE(line(b, 1).find("✔ Hyprland Config"), std::string::npos);
    EXPECT_NE(line(b, 2).find("✘ Terraria Saves"), std::string::npos);
}

TEST_F(Screen, LongTitleIsCutBeforeTheCorner) {
    app.status = std::string(200, 'x');
    const tui::Buffer b = draw(30, 5);
    EXPECT_EQ(line(b, 0), "┌ Halvorn | " + std::string(17, 'x') + "┐");
}

TEST_F(Screen, NarrowTerminalCutsRowsButKeepsTheBar) {
    const tui::Buffer b = draw(60, 12);
    EXPECT_EQ(line(b, 1), "│>> [X] ✘ Hyprland Config    | Nicht gefunden  | Quelle: /t│");
    EXPECT_EQ(b.at(58, 1).style.bg, tui::Color::rgb(40, 40, 40));
    EXPECT_EQ(line(b, 2).substr(0, 9), "│   [X]");
}

TEST_F(Screen, NoGutterWithoutHighlight) {
    app.list_cursor.reset();
    const tui::Buffer b = draw(100, 12);
    EXPECT_EQ(line(b, 1).substr(0, 10), "│[X] ✘");
    for (std::uint16_t x = 1; x < 99; ++x) EXPECT_EQ(b.at(x, 1).style.attrs, 0) << x;
}

// Window rules over terminal heights and highlight moves: after each move the
// first shown row and the highlighted row.
TEST_F(Screen, ScrollingWindow) {
    struct Step {
        char key;  // 'd' down, 'u' up, '=' just draw
        std::uint16_t height;
        std::size_t cursor;
        std::size_t first_shown;
    };
    const std::vector<Step> steps = {
        {'=', 6, 0, 0}, {'d', 6, 1, 0}, {'d', 6, 2, 0}, {'d', 6, 3, 0},
        {'d', 6, 4, 1},  // row 5 pulls the window down by one
        {'u', 6, 3, 1}, {'u', 6, 2, 1}, {'u', 6, 1, 1},  // back up to row 2: the window stays
        {'u', 6, 0, 0},  // row 1 shows rows 1 to 4 again
        {'u', 6, 8, 5},  // wrap to the last row: it is the bottom line
        {'d', 6, 0, 0},  // and back to the top
        {'u', 6, 8, 5},
        {'=', 20, 8, 5},  // made tall: the window keeps its first row, blank lines follow
        {'u', 20, 7, 5},
        {'d', 20, 8, 5},
        {'d', 20, 0, 0},  // above the window: it moves up
        {'d', 3, 1, 1},   // one inner line
    };
    for (const Step& step : steps) {
        if (step.key == 'd') app.move_down();
        if (step.key == 'u') app.move_up();
        const tui::Buffer b = draw(100, step.height);
        ASSERT_EQ(app.list_cursor, step.cursor);
        EXPECT_EQ(app.scroll_offset, step.first_shown) << "height " << step.height << " cursor " << step.cursor;
        EXPECT_EQ(shown(b, 0), static_cast<int>(step.first_shown));
        const auto highlighted_line = static_cast<std::uint16_t>(step.cursor - step.first_shown + 1);
        EXPECT_EQ(line(b, highlighted_line).substr(3, 3), ">> ") << "cursor " << step.cursor;
        const std::size_t inner = step.height - 2u;
        const std::size_t rows = std::min<std::size_t>(inner, 9 - step.first_shown);
        for (std::size_t i = rows; i < inner; ++i) EXPECT_EQ(shown(b, static_cast<std::uint16_t>(i)), -1);
    }
}

TEST_F(Screen, TwoRowsOrColumnsDrawNoRowAndKeepTheOffset) {
    app.list_cursor = 7;
    app.scroll_offset = 4;
    for (auto [w, h] : {std::pair<std::uint16_t, std::uint16_t>{100, 2}, {100, 1}, {2, 20}, {1, 1}}) {
        const tui::Buffer b = draw(w, h);
        EXPECT_EQ(app.scroll_offset, 4u) << w << "x" << h;
        EXPECT_EQ(app.list_cursor, 7u);
        for (std::uint16_t y = 0; y < h; ++y)
            EXPECT_EQ(line(b, y).find("Config"), std::string::npos) << w << "x" << h;
    }
    const tui::Buffer two = draw(5, 2);
    EXPECT_EQ(line(two, 0), "┌ Ha┐");
    EXPECT_EQ(line(two, 1), "└───┘");
}

// The session keeps one RowStorage for all its frames: whatever the frames
// before held, each frame comes out cell for cell as it does from storage of
// its own, over sources found and lost, toggles, statuses, a catalogue that
// shrinks and grows, paths that grow and shrink, and resizes.
TEST_F(Screen, KeptRowStorageDrawsWhatFreshStorageDraws) {
    const app::SourceCatalogue catalogue = app.sources;
    struct Step {
        const char* name;
        std::function<void(app::App&, app::ExistenceMarks&)> change;
        std::uint16_t width;
        std::uint16_t height;
    };
    const std::vector<Step> steps = {
        {"first frame", [](app::App&, app::ExistenceMarks&) {}, 100, 20},
        {"a folder created", [](app::App&, app::ExistenceMarks& e) { e.set(0, true); }, 100, 20},
        {"two more", [](app::App&, app::ExistenceMarks& e) {
             e.set(2, true);
             e.set(4, true);
         }, 100, 20},
        {"a folder removed", [](app::App&, app::ExistenceMarks& e) { e.set(0, false); }, 100, 20},
        {"toggled off", [](app::App& a, app::ExistenceMarks&) { a.toggle_selected(); }, 100, 20},
        {"down and toggled", [](app::App& a, app::ExistenceMarks&) {
             a.move_down();
             a.toggle_selected();
         }, 100, 20},
        {"toggled on again", [](app::App& a, app::ExistenceMarks&) {
             a.move_up();
             a.toggle_selected();
         }, 100, 20},
        {"a long status", [](app::App& a, app::ExistenceMarks&) {
             a.set_status("Backup läuft: " + std::string(40, '.'));
         }, 100, 20},
        {"a short status", [](app::App& a, app::ExistenceMarks&) { a.set_status("OK"); }, 100, 20},
        {"narrower and lower", [](app::App&, app::ExistenceMarks&) {}, 60, 10},
        {"every folder there", [](app::App&, app::ExistenceMarks& e) {
             for (std::size_t i = 0; i < 9; ++i) e.set(i, true);
         }, 60, 10},
        {"fewer sources", [](app::App& a, app::ExistenceMarks&) { a.sources.resize(4); }, 100, 20},
        {"a longer path",
         [](app::App& a, app::ExistenceMarks&) { a.sources[1].source_path += "/and/deeper/still"; }, 100, 20},
        {"nine again", [&catalogue](app::App& a, app::ExistenceMarks&) { a.sources = catalogue; }, 100, 20},
        {"none there", [](app::App&, app::ExistenceMarks& e) { e = app::ExistenceMarks(9); }, 120, 12},
        {"wrapped to the last row", [](app::App& a, app::ExistenceMarks&) { a.move_up(); }, 120, 6},
    };
    ui::RowStorage rows;
    for (const Step& step : steps) {
        step.change(app, exists);
        app::App fresh_app = app;
        tui::Buffer kept(tui::Rect{0, 0, step.width, step.height});
        tui::Buffer fresh(kept.area());
        tui::Frame kept_frame{kept, kept.area()};
        tui::Frame fresh_frame{fresh, fresh.area()};
        ui::draw_screen(kept_frame, app, exists, rows);
        ui::draw_screen(fresh_frame, fresh_app, exists);
        EXPECT_EQ(app.scroll_offset, fresh_app.scroll_offset) << step.name;
        for (std::uint16_t y = 0; y < step.height; ++y) {
            ASSERT_EQ(line(kept, y), line(fresh, y)) << step.name << ", line " << y;
            for (std::uint16_t x = 0; x < step.width; ++x) {
                ASSERT_EQ(kept.at(x, y).style, fresh.at(x, y).style) << step.name << " at " << x << "," << y;
                ASSERT_EQ(kept.marks(x, y), fresh.marks(x, y)) << step.name << " at " << x << "," << y;
            }
        }
    }
}

}  // namespace
