// The frame writer's erases (ECH) on two more terminals: tmux and GNU
// screen. Frame sequences full of blank runs in several backgrounds, some
// next to wide characters, are printed in a tmux pane or a screen window; a
// tmux client, or screen itself, in a pseudo-terminal read through libvterm
// must then show the last frame cell for cell, as libvterm fed the same
// bytes directly does. The terminals differ in what an erase keeps of the
// pen: libvterm all of it, tmux only the background, screen (without
// background-colour erase) nothing; the writer may erase only where that
// makes no difference.
#include <gtest/gtest.h>


#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "harness/frame_check.hpp"
#include "harness/multiplexer.hpp"
#include "harness/pty_harness.hpp"
#include "harness/vterm_screen.hpp"
#include "support/param_name.hpp"
#include "support/rng.hpp"
#include "tui/present.hpp"

namespace halvorn::tui {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::VtermScreen;

using testing::Rng;

// Characters on whose width tmux, libvterm and the buffer agree.
constexpr std::string_view pieces[] = {"a", "Z", "0", "-", "[X]", "\u00E4", "\u2500", "\u2502", "\u2714",
                                       "\u4E2D", "\u6587", "\uFF21", "Quelle: /home/u"};

// The styles a terminal shows as the buffer holds them. GNU screen 4 reads
// no 24-bit colours (it takes their numbers for other parameters) and shows
// italic as reverse: it gets palette colours and the other attributes only.
struct Styles {
    std::vector<Color> colors;
    std::vector<std::uint16_t> attrs;
};

Style random_style(Rng& rng, const Styles& styles) {
    Style s;
    if (rng.below(3) != 0) s.fg = styles.colors[rng.below(styles.colors.size())];
    if (rng.below(2) != 0) s.bg = styles.colors[rng.below(styles.colors.size())];
    s.add_attrs = styles.attrs[rng.below(styles.attrs.size())];
    return s;
}

// Text, and long stretches of blanks and whole rows in random backgrounds;
// half of these in the default style, the only background erased.
void scribble(Buffer& frame, Rng& rng, const Styles& styles) {
    const Rect area = frame.area();
    for (unsigned i = 0; i < 12; ++i) {
        const auto x = static_cast<std::uint16_t>(rng.below(area.width));
        const auto y = static_cast<std::uint16_t>(rng.below(area.height));
        if (rng.below(3) == 0) {
            if (rng.below(2) == 0) {
                frame.set_style({0, y, area.width, 1}, random_style(rng, styles));
            } else {
                for (std::uint16_t i = 0; i < area.width; ++i) frame.at(i, y).style = CellStyle{};
            }
        } else if (rng.below(2) == 0) {
            const auto w = static_cast<std::uint16_t>(1 + rng.below(area.width - x));
            frame.set_string(x, y, std::string(w, ' '), w, random_style(rng, styles));
            // A style laid over adds attributes: the default one is set outright.
            if (rng.below(2) == 0)
                for (std::uint16_t i = x; i < x + w; ++i) frame.at(i, y).style = CellStyle{};
        } else {
            std::string text;
            for (unsigned k = 0, n = 1 + rng.below(6); k < n; ++k) text += pieces[rng.below(std::size(pieces))];
            frame.set_string(x, y, text, area.width, random_style(rng, styles));
        }
    }
}

// Empty once `terminal`'s screen shows `frame`; else the last difference seen.
std::string mismatch(testing::PtyProcess& terminal, const Buffer& frame) {
    std::string why;
    terminal.pump_until(
        [&] {
            why = testing::screen_mismatch(terminal.screen(), frame);
            return why.empty();
        },
        5000ms);
    return why;
}

struct OnMultiplexer {
    const char* name;
    testing::Multiplexer kind;
    Styles styles;
    friend void PrintTo(const OnMultiplexer& m, std::ostream* os) { *os << m.name; }
};

class PresentOnMultiplexer : public ::testing::TestWithParam<OnMultiplexer> {};

TEST_P(PresentOnMultiplexer, ErasedBlankRunsShowAsOnLibvterm) {
    const OnMultiplexer& m = GetParam();
    ASSERT_TRUE(testing::installed(m.kind)) << testing::program_of(m.kind) << " is needed (scripts/test-deps install)";
    const TempDir dir;
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("TMUX");
    unsetenv("STY");
    constexpr Rect sizes[] = {{0, 0, 100, 20}, {0, 0, 40, 6}, {0, 0, 13, 4}};
    unsigned erasing = 0;
    for (unsigned seed = 1; seed <= 9; ++seed) {
        Rng rng(seed);
        const Rect area = sizes[seed % std::size(sizes)];
        std::string bytes;
        Buffer previous(area);
        for (unsigned f = 0; f < 4; ++f) {
            Buffer next = previous;
            scribble(next, rng, m.styles);
            const std::size_t start = bytes.size();
            // The last frame of some sequences is a repaint over a screen counted as unknown.
            present(next, seed % 3 == 0 && f == 3 ? Buffer{} : previous, bytes);
            bytes += "\033[0m";
            if (testing::has_erase(std::string_view(bytes).substr(start))) ++erasing;
            previous = next;
        }
        VtermScreen direct(area.height, area.width);
        direct.feed(bytes);
        ASSERT_EQ(testing::screen_mismatch(direct, previous), "") << "libvterm, seed " << seed;

        testing::PrintedIn shown(m.kind, dir, std::to_string(seed), area.width, area.height, bytes);
        EXPECT_EQ(mismatch(shown.terminal(), previous), "") << m.name << ", seed " << seed;
    }
    EXPECT_GT(erasing, 9u) << "the frames must exercise the erase";
}

INSTANTIATE_TEST_SUITE_P(
    TwoMore, PresentOnMultiplexer,
    ::testing::Values(
        OnMultiplexer{"Tmux", testing::Multiplexer::Tmux,
                    {{Color::default_color(), Color::indexed(1), Color::indexed(2), Color::rgb(40, 40, 40),
                      Color::rgb(200, 10, 90)},
                     {attr_none, attr_bold, attr_reverse, attr_underline, attr_italic}}},
        OnMultiplexer{"GnuScreen", testing::Multiplexer::GnuScreen,
                    {{Color::default_color(), Color::indexed(1), Color::indexed(2), Color::indexed(236),
                      Color::indexed(161)},
                     {attr_none, attr_bold, attr_reverse, attr_underline}}}),
    testing::NameField{});

}  // namespace
}  // namespace halvorn::tui
