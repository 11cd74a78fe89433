// libFuzzer target for the frame writer: two frames A and B built from the
// input through Buffer's own methods; A's bytes (written over a blank screen)
// must show A on libvterm, then B's diff against A must show B. A full
// redraw of B (no previous frame known) over A must show B too, and a frame
// diffed against itself writes nothing.
//
// Input layout (missing bytes read as 0):
//   width % 41, height % 13, origin (bits 0-1 x, bits 2-3 y)
//   then operations on A, one op byte each (op % 6) and its operands:
//     0 text      x y max_width style length bytes...   UTF-8 as given
//     1 scalars   x y max_width style count  3 bytes each, any value up to U+10FFFF
//     2 picks     x y max_width style count  1 byte each, from `picks`
//     3 style     x y w h style              laid over a rectangle (Buffer::set_style)
//     4 restyle   x y w h style              replaces the cells' styles outright
//     5 B begins: as a copy of A if (op / 6) is odd, else blank; later 5s do nothing
//   style: flags (1 fg, 2 bg) then each colour present as
//   kind % 3 (default, indexed + 1 byte, rgb + 3 bytes), then the attribute bits.
//
// What "shows" means is harness/frame_check.hpp's screen_mismatch:
// character, width, colours, bold, italic, underline, reverse per cell; of a
// blank without reverse, underline or strike only its background, which is
// all an erase (ECH) of a blank run keeps; and every erase is written on the
// default background, the only one every terminal erases to.
// Where this program's width table and libvterm's disagree on a character
// (libvterm 0.1's table is older: some marks it takes as combining, some
// emoji as narrow), no writer can make both agree, so text is restricted to
// characters on which they agree: each character is tried once on its own in
// libvterm, and text characters that fail are left out before the text
// reaches set_string. A mark must join the cell before it there as it does
// in the buffer; other zero-width characters stay in, as set_string drops them.
// Text goes in as decoded scalars re-encoded: malformed UTF-8 would only turn
// into U+FFFD, which is in the alphabet anyway.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

#include "harness/frame_check.hpp"
#include "harness/vterm_screen.hpp"
#include "text/utf8.hpp"
#include "text/width.hpp"
#include "tui/buffer.hpp"
#include "tui/present.hpp"

namespace {

using namespace halvorn;
using halvorn::testing::VtermScreen;

[[noreturn]] void fail(const char* file, int line, const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, what, detail.c_str());
    std::abort();
}
#define CHECK(cond, detail)                                     \
    do {                                                        \
        if (!(cond)) fail(__FILE__, __LINE__, #cond, (detail)); \
    } while (0)

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Characters worth hitting often: wide (CJK, fullwidth, emoji), zero-width
// (combining marks, joiners, variation selectors, Thai vowels, Hangul
// vowels and finals, bidi controls), controls, box drawing, the replacement
// character, Latin-1.
constexpr char32_t picks[] = {
    U'a',    U'Z',    U' ',    U'~',    0x00,    0x07,    0x09,    0x0A,    0x1B,    0x7F,    0x85,    0x9B,
    0xA0,    0xAD,    0xE4,    0xDF,    0x301,   0x200B,  0x200D,  0xFE0F,  0x2028,  0x2500,  0x2502,  0x250C,
    0x2714,  0x2400,  0x241B,  0xFFFD,  0x4E2D,  0x6587,  0xD55C,  0x3042,  0xFF21,  0x3000,  0x1F600, 0x1F300,
    0x1100,  0x1160,  0x0E33,  0x0E31,  0xFEFF,  0x10FFFF, 0xE000,  0x2329,
    0x0E01,  0x0E34,  0x0308,  0x0323,  0x1161,  0x11AB,  0x202E,  0x2066,  0x200E,
};

// Whether libvterm shows `ch` in as many cells as text::char_width says, as
// one character of its own (not combined into the one before), or, for a
// mark, joined to the cell before it.
bool emulator_agrees(char32_t ch) {
    static std::unordered_map<char32_t, bool> known;
    if (auto it = known.find(ch); it != known.end()) return it->second;
    const int width = text::char_width(ch);
    bool agrees = width == 0 && !text::is_mark(ch);
    if (text::is_mark(ch)) {
        VtermScreen probe(1, 6);
        std::string bytes = "a";
        text::append_utf8(bytes, ch);
        bytes += "b";
        probe.feed(bytes);
        agrees = probe.cell(0, 0).chars == std::u32string{U'a', ch} && probe.cell(0, 1).chars == U"b";
    } else if (width > 0) {
        VtermScreen probe(1, 6);
        std::string bytes = "a";
        text::append_utf8(bytes, ch);
        bytes += "b";
        probe.feed(bytes);
        const testing::ScreenCell cell = probe.cell(0, 1);
        agrees = cell.chars == std::u32string(1, ch) && cell.width == width &&
                 (width == 1 || probe.cell(0, 2).width == 0) && probe.cell(0, 1 + width).chars == U"b";
    }
    known.emplace(ch, agrees);
    return agrees;
}

// The character set_string puts into a cell for `ch`.
char32_t as_stored(char32_t ch) { return text::is_control(ch) ? text::visible_substitute(ch) : ch; }

void add_if_agreed(std::string& text, char32_t ch) {
    if (emulator_agrees(as_stored(ch))) text::append_utf8(text, ch);
}

tui::Color read_color(Reader& in) {
    switch (in.byte() % 3) {
        case 0: return tui::Color::default_color();
        case 1: return tui::Color::indexed(in.byte());
        default: {
            const std::uint8_t r = in.byte();
            const std::uint8_t g = in.byte();
            return tui::Color::rgb(r, g, in.byte());
        }
    }
}

tui::Style read_style(Reader& in) {
    const std::uint8_t flags = in.byte();
    tui::Style s;
    if (flags & 1) s.fg = read_color(in);
    if (flags & 2) s.bg = read_color(in);
    s.add_attrs = in.byte();
    return s;
}

struct Place {
    std::uint16_t x, y;
};

// Coordinates reach one cell past the area on every side, so that writes
// outside it are tried as well.
Place read_place(Reader& in, const tui::Rect& area) {
    const auto x = static_cast<std::uint16_t>(in.byte() % (area.right() + 2));
    const auto y = static_cast<std::uint16_t>(in.byte() % (area.bottom() + 2));
    return {x, y};
}

tui::Rect read_rect(Reader& in, const tui::Rect& area) {
    const Place p = read_place(in, area);
    const auto w = static_cast<std::uint16_t>(in.byte() % (area.width + 2));
    const auto h = static_cast<std::uint16_t>(in.byte() % (area.height + 2));
    return {p.x, p.y, w, h};
}

void apply(Reader& in, std::uint8_t op, tui::Buffer& frame) {
    const tui::Rect area = frame.area();
    if (op <= 2) {
        const Place p = read_place(in, area);
        const std::uint8_t max_width = in.byte();
        const tui::Style style = read_style(in);
        const std::uint8_t count = in.byte();
        std::string text;
        if (op == 0) {
            std::string raw;
            for (unsigned i = 0; i < count; ++i) raw += static_cast<char>(in.byte());
            std::size_t pos = 0;
            while (pos < raw.size()) add_if_agreed(text, text::next_scalar(raw, pos));
        } else {
            for (unsigned i = 0; i < count; ++i) {
                if (op == 1) {
                    std::uint32_t v = in.byte();
                    v = (v << 8) | in.byte();
                    v = (v << 8) | in.byte();
                    add_if_agreed(text, static_cast<char32_t>(v % 0x110000));
                } else {
                    add_if_agreed(text, picks[in.byte() % std::size(picks)]);
                }
            }
        }
        frame.set_string(p.x, p.y, text, max_width, style);
        return;
    }
    const tui::Rect r = read_rect(in, area);
    const tui::Style style = read_style(in);
    if (op == 3) {
        frame.set_style(r, style);
        return;
    }
    const tui::CellStyle exact = style.apply_to(tui::CellStyle{});
    for (std::uint16_t y = std::max(r.y, area.y); y < std::min(r.bottom(), area.bottom()); ++y)
        for (std::uint16_t x = std::max(r.x, area.x); x < std::min(r.right(), area.right()); ++x)
            frame.at(x, y).style = exact;
}

std::string present_bytes(const tui::Buffer& next, const tui::Buffer& previous) {
    std::string out;
    tui::present(next, previous, out);
    return out;
}

// What a failure prints: the frames' sizes and bytes, readable enough to
// turn into a test case.
std::string describe(const tui::Rect& area, std::string_view a_bytes, std::string_view b_bytes,
                     const std::string& what) {
    std::string out = what + "\narea " + std::to_string(area.x) + "," + std::to_string(area.y) + " " +
                      std::to_string(area.width) + "x" + std::to_string(area.height);
    for (std::string_view bytes : {a_bytes, b_bytes}) {
        out += "\nbytes: ";
        for (char c : bytes) {
            const auto u = static_cast<unsigned char>(c);
            if (u == 0x1B) out += "\\e";
            else if (u >= 0x20 && u < 0x7F) out += c;
            else {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", u);
                out += hex;
            }
        }
    }
    return out;
}

// Cells of the emulator outside the frame's area must never be written.
std::string outside_written(const VtermScreen& screen, const tui::Rect& area) {
    for (int y = 0; y < screen.rows(); ++y) {
        for (int x = 0; x < screen.cols(); ++x) {
            if (x >= area.x && x < area.right() && y >= area.y && y < area.bottom()) continue;
            if (!screen.cell(y, x).chars.empty()) return "cell x=" + std::to_string(x) + " y=" + std::to_string(y) +
                                                          " outside the area written";
        }
    }
    return {};
}

constexpr std::string_view reset = "\033[0m";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const auto width = static_cast<std::uint16_t>(in.byte() % 41);
    const auto height = static_cast<std::uint16_t>(in.byte() % 13);
    const std::uint8_t origin = in.byte();
    const tui::Rect area{static_cast<std::uint16_t>(origin & 3), static_cast<std::uint16_t>((origin >> 2) & 3), width,
                         height};

    const tui::Buffer blank(area);
    tui::Buffer a(area);
    tui::Buffer b(area);
    bool in_b = false;
    while (!in.done()) {
        const std::uint8_t op = in.byte();
        if (op % 6 == 5) {
            if (!in_b) b = (op / 6) % 2 ? a : blank;
            in_b = true;
            continue;
        }
        apply(in, op % 6, in_b ? b : a);
    }

    const std::string a_bytes = present_bytes(a, blank);
    const std::string b_bytes = present_bytes(b, a);
    CHECK(present_bytes(a, a).empty(), describe(area, a_bytes, b_bytes, "A against itself"));
    CHECK(present_bytes(b, b).empty(), describe(area, a_bytes, b_bytes, "B against itself"));
    if (area.empty()) {
        CHECK(a_bytes.empty() && b_bytes.empty(), describe(area, a_bytes, b_bytes, "bytes for an empty area"));
        return 0;
    }
    for (std::string_view bytes : {std::string_view(a_bytes), std::string_view(b_bytes)}) {
        const std::string bad = testing::malformed_output(bytes);
        CHECK(bad.empty(), describe(area, a_bytes, b_bytes, bad));
        // Erased cells show the default background where the terminal has no
        // background-colour erase: nothing else may be erased.
        const std::string erased = testing::erase_off_default_background(bytes);
        CHECK(erased.empty(), describe(area, a_bytes, b_bytes, erased));
    }

    VtermScreen screen(area.bottom(), area.right());
    screen.feed(a_bytes);
    screen.feed(reset);
    std::string why = testing::screen_mismatch(screen, a);
    CHECK(why.empty(), describe(area, a_bytes, b_bytes, "A: " + why));
    screen.feed(b_bytes);
    screen.feed(reset);
    why = testing::screen_mismatch(screen, b);
    CHECK(why.empty(), describe(area, a_bytes, b_bytes, "B after A: " + why));
    why = outside_written(screen, area);
    CHECK(why.empty(), describe(area, a_bytes, b_bytes, why));

    // A full redraw, as after a resize, over a screen showing A.
    const std::string full = present_bytes(b, tui::Buffer{});
    CHECK(testing::malformed_output(full).empty(), describe(area, a_bytes, full, "full redraw malformed"));
    CHECK(testing::erase_off_default_background(full).empty(), describe(area, a_bytes, full, "full redraw erases on a background"));
    VtermScreen redraw(area.bottom(), area.right());
    redraw.feed(a_bytes);
    redraw.feed(reset);
    redraw.feed(full);
    redraw.feed(reset);
    why = testing::screen_mismatch(redraw, b);
    CHECK(why.empty(), describe(area, a_bytes, full, "B redrawn over A: " + why));
    return 0;
}
