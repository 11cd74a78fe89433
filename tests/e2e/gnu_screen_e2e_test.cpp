// The real program inside GNU screen, which has no background-colour erase
// by default: the highlight bar must still reach from the first inner
// column to the last, and the rest of the box keep the default background.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/catalogue.hpp"
#include "app/exists.hpp"
#include "harness/gnu_screen.hpp"
#include "harness/pty_harness.hpp"
#include "support/program_options.hpp"
#include "text/utf8.hpp"
#include "tui/buffer.hpp"
#include "ui/screen.hpp"

namespace {

using namespace halvorn;
using namespace halvorn::testing;

constexpr int rows = 20;
constexpr int cols = 100;

// Row `y` of `frame` as text, blanks included.
std::string row_of(const tui::Buffer& frame, std::uint16_t y) {
    std::string text;
    for (std::uint16_t x = 0; x < frame.area().width; ++x) text::append_utf8(text, frame.at(x, y).ch);
    return text;
}

std::string described(const ScreenColor& c) {
    switch (c.kind) {
        case ScreenColor::Kind::Default: return "default";
        case ScreenColor::Kind::Indexed: return "palette " + std::to_string(c.index);
        case ScreenColor::Kind::Rgb:
            return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
    }
    return "?";
}

// The background screen shows for the bar's 24-bit colour `bar` (40,40,40):
// the colour itself where screen passes 24-bit colours on (5, with
// `truecolor on`). Screen 4 reads none: it takes "48;2;40;40;40" for
// parameters of their own, dim (2) and palette background 0 (40).
ScreenColor bar_as_shown(const tui::Color& bar) {
    if (gnu_screen_has_truecolor()) return {ScreenColor::Kind::Rgb, 0, bar.r, bar.g, bar.b};
    return {ScreenColor::Kind::Indexed, 0};
}

// Empty when row `y` of `screen` shows the highlight bar cell for cell:
// every inner cell bold on `bar`, and the border cells on the default
// background.
std::string bar_mismatch(const VtermScreen& screen, int y, const ScreenColor& bar) {
    int on_bar = 0;
    std::string first_off;
    for (int x = 1; x < cols - 1; ++x) {
        const ScreenCell cell = screen.cell(y, x);
        if (cell.bg == bar && cell.bold) {
            ++on_bar;
        } else if (first_off.empty()) {
            first_off = "; x=" + std::to_string(x) + " has bg " + described(cell.bg) + (cell.bold ? "" : ", not bold");
        }
    }
    if (on_bar != cols - 2)
        return std::to_string(on_bar) + " of " + std::to_string(cols - 2) + " cells on the bar (" + described(bar) +
               ")" + first_off;
    for (int x : {0, cols - 1})
        if (!(screen.cell(y, x).bg == ScreenColor{})) return "border cell x=" + std::to_string(x) + " on the bar";
    return {};
}

// The rows other than the bar: inside the box the default background only.
std::string background_outside_bar(const VtermScreen& screen, int bar_row) {
    for (int y = 0; y < rows; ++y) {
        if (y == bar_row) continue;
        for (int x = 0; x < cols; ++x)
            if (!(screen.cell(y, x).bg == ScreenColor{}))
                return "cell x=" + std::to_string(x) + " y=" + std::to_string(y) + " off the default background";
    }
    return {};
}

TEST(InGnuScreen, TheHighlightBarReachesAcrossTheBox) {
    ASSERT_TRUE(have_gnu_screen()) << "GNU screen is needed (scripts/test-deps install)";
    TempDir dir;
    // A short HOME that need not exist (every source is missing): the row
    // texts end well before the right border.
    const std::string home = "/u";
    PtyOptions inner = program_options(program_env(home));
    inner.rows = rows;
    inner.cols = cols;
    GnuScreen screen(dir, inner);
    PtyProcess& pty = screen.terminal();

    app::App app = app::make_app(app::build_catalogue(home), "");
    tui::Buffer frame(tui::Rect{0, 0, cols, rows});
    tui::Frame f{frame, frame.area()};
    ui::draw_screen(f, app, app::existence_marks(app.sources));
    const auto shows_rows = [&](int first, int last) {
        for (int y = first; y <= last; ++y)
            if (pty.screen().row_text(y) != row_of(frame, static_cast<std::uint16_t>(y))) return false;
        return true;
    };
    ASSERT_TRUE(pty.pump_until([&] { return shows_rows(1, rows - 1); })) << pty.screen().text();
    ASSERT_TRUE(frame.at(1, 1).style.bg.source == tui::Color::Source::Rgb);
    const ScreenColor bar = bar_as_shown(frame.at(1, 1).style.bg);
    EXPECT_EQ(bar_mismatch(pty.screen(), 1, bar), "");
    EXPECT_EQ(background_outside_bar(pty.screen(), 1), "");

    // The bar moves: the old row loses it whole, the new one gets it whole.
    app.list_cursor = 1;
    frame.reset();
    ui::draw_screen(f, app, app::existence_marks(app.sources));
    pty.send("\033[B");
    ASSERT_TRUE(pty.pump_until([&] { return shows_rows(1, rows - 1) && bar_mismatch(pty.screen(), 2, bar).empty(); }))
        << bar_mismatch(pty.screen(), 2, bar) << "\n"
        << pty.screen().text();
    EXPECT_EQ(background_outside_bar(pty.screen(), 2), "");

    pty.send("q");
    const int status = pty.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
