#pragma once
// Random frame sequences for the tests that hold one path against another
// (the frame writer against its full steps, set_string's ASCII run against
// its character by character path): one generator, so that every such test
// sees the same frames from the same seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "support/rng.hpp"
#include "tui/buffer.hpp"
#include "tui/cell.hpp"
#include "tui/rect.hpp"

namespace halvorn::testing {

// Characters whose width libvterm agrees on, and marks it joins to the cell
// before them as the buffer does: alone (joining whatever piece came before),
// after narrow and wide bases, more than a cell keeps, and a bidi control,
// which the buffer drops.
inline constexpr std::string_view random_frame_pieces[] = {
    "a",  "Z",  "0",  " ",  "  ", "-",  ">>", "[X]", "Quelle: /home/u", "\u00E4", "\u00F6", "\u00DF", "\u00E9",
    "\u00BF", "\u00A9", "\u00B1", "\u250C", "\u2500", "\u2510", "\u2502", "\u2514", "\u2518", "\u2714", "\u2718",
    "\u4E2D", "\u6587", "\u6F22", "\uD55C", "\u3042", "\uFF21", "\U0001F600", "\U0001F300", "e\u0301",
    "\u0301", "\u0E01\u0E34\u0E19", "\u1112\u1161\u11AB", "\u2764\uFE0F", "a\u200Db", "\u4E2D\u0308",
    "o\u0302\u0323\u0301\u0300", "x\u202Ey",
};

inline tui::Color random_color(Rng& rng) {
    switch (rng.below(3)) {
        case 0: return tui::Color::default_color();
        case 1: return tui::Color::indexed(static_cast<std::uint8_t>(rng.below(256)));
        default:
            return tui::Color::rgb(static_cast<std::uint8_t>(rng.below(256)), static_cast<std::uint8_t>(rng.below(256)),
                                   static_cast<std::uint8_t>(rng.below(256)));
    }
}

inline std::uint16_t random_attrs(Rng& rng) {
    std::uint16_t attrs = tui::attr_none;
    for (std::uint16_t bit = 1; bit <= tui::attr_strike; bit = static_cast<std::uint16_t>(bit << 1))
        if (rng.chance(12)) attrs = static_cast<std::uint16_t>(attrs | bit);
    if (rng.chance(25)) attrs = static_cast<std::uint16_t>(attrs | tui::attr_bold);
    return attrs;
}

inline tui::Style random_style(Rng& rng) {
    tui::Style s;
    if (rng.chance(60)) s.fg = random_color(rng);
    if (rng.chance(40)) s.bg = random_color(rng);
    s.add_attrs = random_attrs(rng);
    return s;
}

inline tui::Rect random_rect(Rng& rng, const tui::Rect& area) {
    const auto x = static_cast<std::uint16_t>(rng.below(area.width));
    const auto y = static_cast<std::uint16_t>(rng.below(area.height));
    const auto w = static_cast<std::uint16_t>(1 + rng.below(area.width - x));
    const auto h = static_cast<std::uint16_t>(1 + rng.below(area.height - y));
    return {x, y, w, h};
}

// How text goes into a frame: Buffer::set_string or the plain path beside it.
using WriteString = std::uint16_t (tui::Buffer::*)(std::uint16_t, std::uint16_t, std::string_view, std::uint16_t,
                                                   const tui::Style&);

// Random edits through the Buffer interface, so the frames stay well formed.
inline void scribble(tui::Buffer& frame, Rng& rng, unsigned edits, WriteString write) {
    const tui::Rect area = frame.area();
    for (unsigned i = 0; i < edits; ++i) {
        const unsigned kind = rng.below(10);
        if (kind < 6) {
            std::string text;
            const unsigned n = 1 + rng.below(12);
            for (unsigned k = 0; k < n; ++k) text += random_frame_pieces[rng.below(std::size(random_frame_pieces))];
            const auto x = static_cast<std::uint16_t>(rng.below(area.width));
            const auto y = static_cast<std::uint16_t>(rng.below(area.height));
            (frame.*write)(x, y, text, static_cast<std::uint16_t>(1 + rng.below(area.width)), random_style(rng));
        } else if (kind < 8) {
            // style-only change
            frame.set_style(random_rect(rng, area), random_style(rng));
        } else if (kind < 9) {
            // styles replaced outright, so attributes also go away
            const tui::Rect r = random_rect(rng, area);
            const tui::CellStyle style = random_style(rng).apply_to(tui::CellStyle{});
            for (std::uint16_t y = r.y; y < r.bottom(); ++y)
                for (std::uint16_t x = r.x; x < r.right(); ++x) frame.at(x, y).style = style;
        } else {
            // blank a stretch of a row: wide characters turn into narrow blanks
            const tui::Rect r = random_rect(rng, area);
            (frame.*write)(r.x, r.y, std::string(r.width, ' '), r.width, tui::Style{});
        }
    }
}

inline constexpr tui::Rect random_frame_sizes[] = {
    {0, 0, 100, 20}, {0, 0, 7, 3}, {0, 0, 1, 1}, {0, 0, 2, 1}, {0, 0, 13, 4}, {0, 0, 3, 2}};
inline constexpr unsigned random_frame_cases = 300;

// The random frame sequences, four frames a case: `visit(seed, f, next,
// previous, rng)` sees each frame with the one before it (blank at first)
// and may draw from the case's generator. Text goes in through `write`.
// Stops at the first fatal failure.
template <class Visit>
void random_frame_sequences(Visit visit, WriteString write = &tui::Buffer::set_string) {
    constexpr unsigned frames_per_case = 4;
    for (unsigned seed = 1; seed <= random_frame_cases; ++seed) {
        Rng rng(seed);
        const tui::Rect area = random_frame_sizes[seed % std::size(random_frame_sizes)];
        const unsigned edits = 2 + area.area() / 40 + rng.below(6);
        tui::Buffer previous(area);
        for (unsigned f = 0; f < frames_per_case; ++f) {
            tui::Buffer next(area);
            // Mostly edit the last frame so that most cells stay; sometimes start over.
            if (f > 0 && rng.chance(75)) next = previous;
            scribble(next, rng, edits, write);
            visit(seed, f, next, previous, rng);
            if (::testing::Test::HasFatalFailure()) return;
            previous = next;
        }
    }
}

}  // namespace halvorn::testing
