/*
 * Tests present, which appends to a string the terminal bytes that turn a screen showing one
 * Buffer into one showing another. Random frame sequences are fed to a libvterm screen, which must
 * then show each frame cell for cell from well-formed bytes, with erases only on the default
 * background. Fixed cases pin the exact cursor moves, SGR sequences and erases (ECH) for small
 * changes. present_cell_by_cell serves as the reference for present's shortcuts, and hand-broken
 * cells must still come out aligned with no raw controls. A default-constructed Buffer passed as
 * the previous frame stands for an unknown screen.
 */
#include "tui/present.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/frame_check.hpp"
#include "harness/vterm_screen.hpp"
#include "support/random_frames.hpp"
#include "support/rng.hpp"

namespace halvorn::tui {
namespace {

using testing::ScreenColor;
using testing::VtermScreen;

// What the terminal object sends after every frame.
constexpr std::string_view reset = "\033[0m";

// Starts from an empty string, so the result holds only what present wrote for this one frame.
std::string present_bytes(const Buffer& next, const Buffer& previous) {
    std::string out;
    present(next, previous, out);
    return out;
}

// The bytes must be escape sequences and printable characters only.
::testing::AssertionResult well_formed(std::string_view bytes) {
    // malformed_output returns an empty string for good bytes; otherwise its text becomes the
    // failure message.
    const std::string problem = testing::malformed_output(bytes);
    if (problem.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problem;
}

// The emulator's screen shows the well-formed buffer cell by cell.
::testing::AssertionResult shows(const VtermScreen& screen, const Buffer& frame) {
    const std::string problem = testing::screen_mismatch(screen, frame);
    if (problem.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problem;
}

using testing::random_frame_sequences;
using testing::Rng;

TEST(PresentOnEmulator, RandomFrameSequencesEndUpOnScreen) {
    unsigned erasing_frames = 0;
    unsigned unknown_erasing_frames = 0;
    // Optional because the screen is rebuilt at the first frame of each sequence, and sequences
    // can differ in size.
    std::optional<VtermScreen> screen;
    random_frame_sequences([&](unsigned seed, unsigned f, const Buffer& next, const Buffer& previous, Rng& rng) {
        const Rect area = next.area();
        if (f == 0) screen.emplace(area.height, area.width);
        // Now and then the screen counts as unknown (a repaint after
        // another program wrote over it), though it still shows the last frame.
        const bool unknown = rng.chance(10);
        // Over an unknown screen, present gets an empty Buffer as the previous frame, which makes
        // it write every cell (see the test of that case below).
        const std::string bytes = unknown ? present_bytes(next, Buffer{}) : present_bytes(next, previous);
        ASSERT_TRUE(well_formed(bytes)) << "seed " << seed << " frame " << f;
        // No erase may fall on a non-default background, because a terminal without
        // background-colour erase fills erased cells with the default.
        ASSERT_EQ(testing::erase_off_default_background(bytes), "") << "seed " << seed << " frame " << f;
        // Erasing frames are counted separately for known and unknown screens, so the checks after
        // the loop can require both kinds.
        if (testing::has_erase(bytes)) ++(unknown ? unknown_erasing_frames : erasing_frames);
        screen->feed(bytes);
        // Feeding the reset leaves the emulator's pen where a real terminal's would be when the
        // next frame begins.
        screen->feed(reset);
        ASSERT_TRUE(shows(*screen, next)) << "seed " << seed << " frame " << f << " size " << area.width << "x"
                                          << area.height;
        // A frame presented over itself must produce no bytes at all.
        ASSERT_EQ(present_bytes(next, next), "") << "seed " << seed << " frame " << f;
    });
    // An ASSERT inside the lambda only returns from that call, so a fatal failure is checked here
    // before the counts are judged.
    if (HasFatalFailure()) return;
    // The frames must exercise the erase, over a known and an unknown screen.
    EXPECT_GT(erasing_frames, testing::random_frame_cases / 10);
    EXPECT_GT(unknown_erasing_frames, 0u);
}

// Cells set by hand to what set_string never writes: a continuation or a
// wide character alone, a control, a mark as a base.
void break_cells(Buffer& frame, Rng& rng) {
    // A lone continuation, a wide character with no continuation after it (set_char fills one cell
    // only), BEL, and a combining acute used as a base.
    constexpr char32_t broken[] = {Cell::continuation, U'\u4E2D', 0x07, 0x301};
    const Rect area = frame.area();
    // Three cells are picked at random; the same cell may be picked twice, so a frame can end up
    // with fewer than three broken cells.
    for (int i = 0; i < 3; ++i) {
        Cell& cell = frame.at(static_cast<std::uint16_t>(rng.below(area.width)),
                              static_cast<std::uint16_t>(rng.below(area.height)));
        cell.set_char(broken[rng.below(std::size(broken))]);
    }
}

// present's shortcuts (rows and cells skipped unclassified, runs written as
// bytes, a blank run's end kept) are only faster: the full steps, taken for
// every cell, write the same bytes, over a known screen, an unknown one and
// an unchanged one, and with broken cells in both frames.
TEST(Present, ShortcutsWriteWhatTheFullStepsWrite) {
    random_frame_sequences([](unsigned seed, unsigned f, const Buffer& next, const Buffer& previous, Rng& rng) {
        Buffer broken_next = next;
        Buffer broken_previous = previous;
        break_cells(broken_next, rng);
        break_cells(broken_previous, rng);
        // A default-constructed Buffer stands for a screen whose contents are unknown.
        const Buffer unknown;
        // The pairs hold references, which stay valid because every buffer here lives until the
        // end of the callback.
        const struct {
            const char* name;
            const Buffer& next;
            const Buffer& previous;
        } pairs[] = {{"over the frame before", next, previous},
                     {"over an unknown screen", next, unknown},
                     {"unchanged", next, next},
                     {"with broken cells", broken_next, broken_previous}};
        for (const auto& pair : pairs) {
            std::string plain;
            // The full steps write into plain, and the shortcut path must match it byte for byte.
            present_cell_by_cell(pair.next, pair.previous, plain);
            ASSERT_EQ(present_bytes(pair.next, pair.previous), plain)
                << "seed " << seed << " frame " << f << " " << pair.name;
        }
    });
}

// before is drawn into a blank buffer of area and stands for the screen as shown; after is the
// frame presented over it; bytes is exactly what present must append.
struct ByteCase {
    const char* name;
    Rect area;
    std::function<void(Buffer&)> before;
    std::function<void(Buffer&)> after;
    std::string bytes;
};

// With a palette foreground and bold, its SGR comes out as "0;38;5;N;1", always starting from a
// full reset.
Style with_fg_bold(std::uint8_t index) {
    Style s;
    s.fg = Color::indexed(index);
    s.add_attrs = attr_bold;
    return s;
}

// The width limit of 100 is never the limit that cuts a case's text.
void put(Buffer& b, std::uint16_t x, std::uint16_t y, std::string_view text, const Style& style = {}) {
    b.set_string(x, y, text, 100, style);
}

TEST(Present, WritesExactlyTheChangedCells) {
    const Rect area{0, 0, 10, 3};
    Style bold;
    bold.add_attrs = attr_bold;
    Style dark_bg;
    dark_bg.bg = Color::rgb(40, 40, 40);
    const auto nothing = [](Buffer&) {};
    // Positions are 1-based in CUP, so cell (4,1) is addressed as "\033[2;5H", row 2 and column 5.
    const ByteCase cases[] = {
        {"one default cell: move and character", area, nothing, [](Buffer& b) { put(b, 4, 1, "x"); },
         "\033[2;5Hx"},
        {"one styled cell: move, style, character", area, nothing,
         [](Buffer& b) { put(b, 4, 1, "x", with_fg_bold(2)); }, "\033[2;5H\033[0;38;5;2;1mx"},
        {"adjacent cells share one move", area, nothing, [](Buffer& b) { put(b, 4, 1, "xy"); }, "\033[2;5Hxy"},
        {"adjacent cells of one style share one SGR", area, nothing,
         [](Buffer& b) { put(b, 4, 1, "xy", with_fg_bold(2)); }, "\033[2;5H\033[0;38;5;2;1mxy"},
        {"first column needs no column number", area, nothing, [](Buffer& b) { put(b, 0, 2, "z"); }, "\033[3Hz"},
        {"short gap is rewritten", area, nothing,
         [](Buffer& b) {
             put(b, 1, 0, "a");
             put(b, 4, 0, "b");
         },
         "\033[1;2Ha  b"},
        {"long gap moves forward", area, nothing,
         [](Buffer& b) {
             // The six unchanged cells at columns 2 to 7 are crossed with a single cursor-forward,
             // "\033[6C", instead of being rewritten.
             put(b, 1, 0, "a");
             put(b, 8, 0, "b");
         },
         "\033[1;2Ha\033[6Cb"},
        {"gap in another style is moved over", area, [](Buffer& b) { put(b, 2, 0, "-"); },
         [&](Buffer& b) {
             // The unchanged '-' at column 2 differs from the bold pen, so \033[C moves over it
             // instead of writing it, and no SGR change is needed.
             put(b, 1, 0, "a", bold);
             put(b, 2, 0, "-");
             put(b, 3, 0, "b", bold);
         },
         "\033[1;2H\033[0;1ma\033[Cb"},
        {"a blank gap that looks the same in the pen is rewritten", area, nothing,
         [&](Buffer& b) {
             // The unchanged blank at column 2 differs from the bold pen only by bold, which a
             // space does not show, so it is written as a space inside the run.
             put(b, 1, 0, "a", bold);
             put(b, 3, 0, "b", bold);
         },
         "\033[1;2H\033[0;1ma b"},
        {"back to the default style", area, nothing,
         [&](Buffer& b) {
             put(b, 1, 0, "a", bold);
             put(b, 2, 0, "b");
         },
         "\033[1;2H\033[0;1ma\033[0mb"},
        {"after the last column the next row is addressed", area, nothing,
         [](Buffer& b) {
             put(b, 9, 0, "a");
             put(b, 0, 1, "b");
         },
         "\033[1;10Ha\033[2Hb"},
        {"a cell with a mark in a short gap is moved over, not rewritten bare", area,
         [](Buffer& b) { put(b, 0, 0, "ae\u0301a"); }, [](Buffer& b) { put(b, 0, 0, "be\u0301c"); },
         "\033[1Hb\033[Cc"},
        {"a changed mark rewrites the whole cell", area, [](Buffer& b) { put(b, 3, 0, "e\u0301"); },
         [](Buffer& b) { put(b, 3, 0, "e\u0300\u0323"); }, "\033[1;4He\u0300\u0323"},
        {"equal marks held under other cluster numbers are unchanged", area,
         [](Buffer& b) {
             put(b, 0, 0, "e\u0301");
             put(b, 2, 1, "a\u0302\u0323");
         },
         [](Buffer& b) {
             // Drawn in the other order, the two clusters get different cluster numbers than in
             // before, so present must compare the marks themselves and write nothing.
             put(b, 2, 1, "a\u0302\u0323");
             put(b, 0, 0, "e\u0301");
         },
         ""},
        {"style-only change", area, [](Buffer& b) { put(b, 0, 0, "x"); },
         [&](Buffer& b) {
             put(b, 0, 0, "x");
             b.set_style({0, 0, 1, 1}, dark_bg);
         },
         "\033[1H\033[0;48;2;40;40;40mx"},
        {"wide replaced by two narrow", area, [](Buffer& b) { put(b, 2, 0, "\u4E2D"); },
         [](Buffer& b) { put(b, 2, 0, "ab"); }, "\033[1;3Hab"},
        {"wide replaced by one narrow rewrites its right half", area, [](Buffer& b) { put(b, 2, 0, "\u4E2D"); },
         [](Buffer& b) { put(b, 2, 0, "a"); }, "\033[1;3Ha "},
        {"two narrow replaced by wide", area, [](Buffer& b) { put(b, 2, 0, "ab"); },
         [](Buffer& b) { put(b, 2, 0, "\u4E2D"); }, "\033[1;3H\u4E2D"},
        {"wide shifted right by one", area, [](Buffer& b) { put(b, 2, 0, "\u4E2Dc"); },
         [](Buffer& b) { put(b, 2, 0, " \u4E2D"); }, "\033[1;3H \u4E2D"},
        {"unchanged frame writes nothing", area,
         [&](Buffer& b) {
             put(b, 0, 0, "\u250C\u2500 \u4E2D \u2714", with_fg_bold(2));
             b.set_style({0, 1, 10, 1}, dark_bg);
         },
         [&](Buffer& b) {
             put(b, 0, 0, "\u250C\u2500 \u4E2D \u2714", with_fg_bold(2));
             b.set_style({0, 1, 10, 1}, dark_bg);
         },
         ""},
        {"buffer away from the origin", {3, 2, 4, 1}, nothing, [](Buffer& b) { put(b, 4, 2, "x"); },
         "\033[3;5Hx"},
        // Blank runs on the default background: erased (ECH) where shorter
        // than the blanks, and the next write moves on explicitly. On any
        // other background they are written as blanks: a terminal without
        // background-colour erase would fill erased cells with the default.
        {"blanks to the row's end are erased", area, [](Buffer& b) { put(b, 0, 0, "abcdefghij"); },
         [](Buffer& b) { put(b, 0, 0, "ab"); }, "\033[1;3H\033[8X"},
        {"blanks to the row's end in a background are written as blanks", area,
         [](Buffer& b) { put(b, 0, 0, "abcdefghij"); },
         [&](Buffer& b) {
             b.set_style({0, 0, 10, 1}, dark_bg);
             put(b, 0, 0, "ab");
         },
         "\033[1H\033[0;48;2;40;40;40mab        "},
        {"an erase inside a row is followed by a move", {0, 0, 30, 1},
         [](Buffer& b) { put(b, 0, 0, "abcdefghijklmnopqrstuvwxyz0123"); },
         [](Buffer& b) {
             // Cells 2 to 28 are 27 blanks. ECH leaves the cursor in place, so "\033[27X" is
             // followed by "\033[27C" to reach column 29.
             put(b, 0, 0, "ab");
             put(b, 29, 0, "z");
         },
         "\033[1;3H\033[27X\033[27Cz"},
        {"blanks inside a row in a background are written as blanks", {0, 0, 30, 1},
         [](Buffer& b) { put(b, 0, 0, "abcdefghijklmnopqrstuvwxyz0123"); },
         [&](Buffer& b) {
             b.set_style({0, 0, 30, 1}, dark_bg);
             put(b, 0, 0, "ab");
             put(b, 29, 0, "z");
         },
         "\033[1H\033[0;48;2;40;40;40mab" + std::string(27, ' ') + "z"},
        {"a bold highlight bar is written to its end", area, [](Buffer& b) { put(b, 0, 0, "abcdefghij"); },
         [&](Buffer& b) {
             Style bar = dark_bg;
             bar.add_attrs = attr_bold;
             b.set_style({0, 0, 10, 1}, bar);
             put(b, 0, 0, ">> x", with_fg_bold(2));
         },
         "\033[1H\033[0;38;5;2;48;2;40;40;40;1m>> x\033[0;48;2;40;40;40;1m      "},
        {"too short a run inside a row is written", area, [](Buffer& b) { put(b, 0, 0, "abcdefghij"); },
         [](Buffer& b) {
             // The seven blanks at columns 2 to 8 are written as seven spaces, a run judged too
             // short to erase.
             put(b, 0, 0, "ab");
             put(b, 9, 0, "z");
         },
         "\033[1;3H       z"},
        {"a pen that shows on blanks is changed before the erase", area,
         [](Buffer& b) { put(b, 0, 0, "abcdefghij"); },
         [&](Buffer& b) {
             Style reversed;
             reversed.add_attrs = attr_reverse;
             // Reverse shows on blanks, so the pen goes back to default with "\033[0m" before
             // "\033[8X".
             put(b, 0, 0, "ab", reversed);
         },
         "\033[1H\033[0;7mab\033[0m\033[8X"},
        {"unchanged blanks after the run are left alone", area, [](Buffer& b) { put(b, 0, 0, "abcdef"); },
         [](Buffer& b) { put(b, 0, 0, "a"); }, "\033[1;2H\033[5X"},
    };
    for (const ByteCase& c : cases) {
        Buffer before(c.area);
        Buffer after(c.area);
        c.before(before);
        c.after(after);
        // Starting from "kept" checks that present appends to the string and leaves what was
        // already in it.
        std::string out = "kept";
        present(after, before, out);
        EXPECT_EQ(out, "kept" + std::string(c.bytes)) << c.name;
    }
}

TEST(Present, WithoutAMatchingPreviousFrameWritesEveryCell) {
    Buffer next({0, 0, 3, 1});
    put(next, 0, 0, "ab");
    // All three cells are written, the unchanged blank included, because nothing is known about
    // the screen.
    EXPECT_EQ(present_bytes(next, Buffer{}), "\033[1Hab ");
    // With an empty next frame there are no cells, so nothing is written.
    EXPECT_EQ(present_bytes(Buffer{}, next), "");
}

// Cells set by hand can hold what Buffer::set_string never writes; the row
// must still come out aligned and free of raw controls.
TEST(PresentOnEmulator, BrokenCellsAreWrittenSafely) {
    struct Case {
        const char* name;
        std::function<void(Buffer&)> before;
        std::function<void(Buffer&)> after;
        std::string_view row;
    };
    const auto nothing = [](Buffer&) {};
    // Writes "abc" through set_string, then sets the middle cell's character directly, bypassing
    // everything set_string checks.
    const auto abc_with = [](char32_t middle) {
        return [middle](Buffer& b) {
            put(b, 0, 0, "abc");
            b.at(1, 0).ch = middle;
        };
    };
    const Case cases[] = {
        {"C0 control", nothing, abc_with(0x07), "a\u2407c   "},
        {"escape", nothing, abc_with(0x1B), "a\u241Bc   "},
        {"DEL", nothing, abc_with(0x7F), "a\u2421c   "},
        {"C1 control", nothing, abc_with(0x9B), "a\uFFFDc   "},
        {"combining mark", nothing, abc_with(0x301), "a\uFFFDc   "},
        {"marks that are no marks", nothing,
         [](Buffer& b) {
             put(b, 0, 0, "abc");
             // A control, a wide character and a bidi control given as marks are all left out, so
             // the row shows plain "abc".
             b.set_marks(1, 0, {0x07, 0x4E2D, 0x202E});
         },
         "abc   "},
        {"surrogate", nothing, abc_with(0xD800), "a\uFFFDc   "},
        {"beyond Unicode", nothing, abc_with(0x110000), "a\uFFFDc   "},
        {"continuation without wide character", nothing, abc_with(Cell::continuation), "a c   "},
        {"wide character without continuation", nothing, abc_with(0x4E2D), "a c   "},
        {"wide character in the last column", nothing,
         [](Buffer& b) {
             put(b, 0, 0, "abcde");
             b.at(5, 0).ch = 0x4E2D;
         },
         "abcde "},
        {"half of a wide character left behind", [](Buffer& b) { put(b, 0, 0, "\u4E2Dx"); },
         [](Buffer& b) {
             put(b, 0, 0, "\u4E2Dx");
             b.at(0, 0).ch = U'a';  // the continuation at x=1 equals the old one
         },
         "a x   "},
    };
    for (const Case& c : cases) {
        const Rect area{0, 0, 6, 1};
        Buffer blank(area);
        Buffer before(area);
        Buffer after(area);
        c.before(before);
        c.after(after);
        VtermScreen screen(1, 6);
        // Each case is drawn in two steps on the same screen: before over a blank frame, then
        // after over before, with a reset following each step.
        for (const std::string& bytes : {present_bytes(before, blank), present_bytes(after, before)}) {
            EXPECT_TRUE(well_formed(bytes)) << c.name;
            screen.feed(bytes);
            screen.feed(reset);
        }
        EXPECT_EQ(screen.row_text(0), c.row) << c.name;
        // Every cell must be one column wide, so no broken cell shifts the columns after it.
        for (int x = 0; x < 6; ++x) EXPECT_EQ(screen.cell(0, x).width, 1) << c.name << " x=" << x;
    }
}

}  // namespace
}  // namespace halvorn::tui
