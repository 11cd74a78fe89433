/*
 * Checks what a terminal was sent in two ways: scans of the raw bytes (CSI shape, UTF-8, where
 * erases fall against the pen's background) and comparisons of a VtermScreen with the tui::Buffer
 * the bytes came from, per cell or per row of text. Each check stops at the first fault and
 * returns a message naming its byte, cell or row, or an empty string when nothing differs. The
 * screen checks walk the frame's own area, so frame and screen coordinates are the same numbers.
 */
#include "harness/frame_check.hpp"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <vector>

#include "text/utf8.hpp"
#include "text/width.hpp"
#include "tui/cell.hpp"

namespace halvorn::testing {

namespace {

// Puts the frame's colour in the form the emulator reports, so the two compare with !=. An indexed
// colour carries its index in `r`, and Default leaves `out` as ScreenColor builds it.
ScreenColor on_screen(const tui::Color& c) {
    ScreenColor out;
    switch (c.source) {
        case tui::Color::Source::Default: break;
        case tui::Color::Source::Indexed:
            out.kind = ScreenColor::Kind::Indexed;
            out.index = c.r;
            break;
        case tui::Color::Source::Rgb:
            out.kind = ScreenColor::Kind::Rgb;
            out.r = c.r;
            out.g = c.g;
            out.b = c.b;
            break;
    }
    return out;
}

// Only for mismatch messages, e.g. idx17 or rgb(255,0,0); int{} prints each channel as a number,
// not as a character.
std::ostream& operator<<(std::ostream& s, const ScreenColor& c) {
    switch (c.kind) {
        case ScreenColor::Kind::Default: return s << "default";
        case ScreenColor::Kind::Indexed: return s << "idx" << int{c.index};
        case ScreenColor::Kind::Rgb: return s << "rgb(" << int{c.r} << "," << int{c.g} << "," << int{c.b} << ")";
    }
    return s;
}

}  // namespace

bool bare_blank(const tui::Cell& cell) {
    return cell.ch == U' ' && !cell.has_marks() &&
           (cell.style.attrs & (tui::attr_reverse | tui::attr_underline | tui::attr_strike)) == 0;
}

std::string malformed_output(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // An ESC must open a CSI: after '[' only digits, ';' and ':', then one final byte in
        // 0x40..0x7E. For "\033[1;31m" the scan skips "1;31" and accepts 'm' (0x6D); "\033[?25l"
        // stops at '?' (0x3F) and is reported.
        if (bytes[pos] == '\033') {
            const std::size_t at = pos;
            if (pos + 1 >= bytes.size() || bytes[pos + 1] != '[') return "bare ESC at byte " + std::to_string(at);
            pos += 2;
            while (pos < bytes.size() &&
                   ((bytes[pos] >= '0' && bytes[pos] <= '9') || bytes[pos] == ';' || bytes[pos] == ':'))
                ++pos;
            if (pos >= bytes.size() || bytes[pos] < 0x40 || bytes[pos] > 0x7E)
                return "unterminated CSI from byte " + std::to_string(at);
            ++pos;
            continue;
        }
        const std::size_t at = pos;
        // next_scalar decodes one character and moves `pos` past it. A decoded U+FFFD counts as
        // malformed unless the bytes at `at` really are EF BF BD, so a written replacement
        // character passes while a broken sequence does not.
        const char32_t ch = text::next_scalar(bytes, pos);
        if (text::is_control(ch)) return "control character at byte " + std::to_string(at);
        if (ch == text::replacement && bytes.substr(at, 3) != "\xEF\xBF\xBD") return "malformed UTF-8 at byte " + std::to_string(at);
    }
    return {};
}

std::string screen_mismatch(const VtermScreen& screen, const tui::Buffer& frame) {
    const tui::Rect area = frame.area();
    for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
        for (std::uint16_t x = area.x; x < area.right(); ++x) {
            const tui::Cell& want = frame.at(x, y);
            const ScreenCell got = screen.cell(y, x);
            // Starts each message with the cell and the wanted character in hex; the fold
            // expression appends the parts in order.
            auto report = [&](const auto&... parts) {
                std::ostringstream out;
                out << "cell x=" << x << " y=" << y << " (want U+" << std::hex << static_cast<unsigned>(want.ch)
                    << std::dec << "): ";
                (out << ... << parts);
                return out.str();
            };
            // The right half of a wide character only has to show width 0; its character and style
            // belong to the left half.
            if (want.ch == tui::Cell::continuation) {
                if (got.width != 0) return report("not the right half of a wide character");
                continue;
            }
            // The wanted cluster is the base character plus its non-zero marks; a lone space also
            // matches a cell showing nothing, as one never written does.
            std::u32string cluster(1, want.ch);
            for (char32_t mark : frame.marks(want))
                if (mark != 0) cluster.push_back(mark);
            if (!(cluster == U" " && got.chars.empty()) && got.chars != cluster) {
                std::ostringstream first;
                first << std::hex << (got.chars.empty() ? 0u : static_cast<unsigned>(got.chars[0]));
                return report("shows ", got.chars.size(), " characters, the first U+", first.str());
            }
            if (got.width != text::char_width(want.ch)) return report("width ", got.width);
            // Checked before the bare-blank exit, since the background is the one thing such a
            // cell shows.
            if (got.bg != on_screen(want.style.bg)) return report("bg ", got.bg, ", want ", on_screen(want.style.bg));
            if (bare_blank(want)) {
                // Nothing but the background shows; an erase leaves such cells.
                if (got.reverse || got.underline) return report("a blank shows reverse or underline");
                continue;
            }
            if (got.fg != on_screen(want.style.fg)) return report("fg ", got.fg, ", want ", on_screen(want.style.fg));
            const auto has = [&](std::uint16_t attr) { return (want.style.attrs & attr) != 0; };
            if (got.bold != has(tui::attr_bold)) return report("bold ", got.bold);
            if (got.italic != has(tui::attr_italic)) return report("italic ", got.italic);
            if (got.underline != has(tui::attr_underline)) return report("underline ", got.underline);
            if (got.reverse != has(tui::attr_reverse)) return report("reverse ", got.reverse);
        }
    }
    return {};
}

// Counts a CSI whose digits, possibly none, end in 'X': "\033[5X" and "\033[X" both do; the search
// resumes one byte past each "\033[".
bool has_erase(std::string_view bytes) {
    for (std::size_t pos = bytes.find("\033["); pos != std::string_view::npos; pos = bytes.find("\033[", pos + 1)) {
        std::size_t end = pos + 2;
        while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
        if (end < bytes.size() && bytes[end] == 'X') return true;
    }
    return false;
}

// Builds the wanted row as UTF-8, skipping continuation cells because the wide character before
// them fills both columns, and compares the whole row with the screen's text.
std::string text_mismatch(const VtermScreen& screen, const tui::Buffer& frame) {
    const tui::Rect area = frame.area();
    for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
        std::string want;
        for (std::uint16_t x = area.x; x < area.right(); ++x) {
            const tui::Cell& cell = frame.at(x, y);
            if (cell.ch == tui::Cell::continuation) continue;
            text::append_utf8(want, cell.ch);
            for (char32_t mark : frame.marks(cell))
                if (mark != 0) text::append_utf8(want, mark);
        }
        const std::string got = screen.row_text(y);
        if (got != want) return "row " + std::to_string(y) + " shows \"" + got + "\"";
    }
    return {};
}

// Replays every SGR in order, so that at each ECH it is known whether the pen's background is the
// default; it starts as default.
std::string erase_off_default_background(std::string_view bytes) {
    bool default_bg = true;
    for (std::size_t pos = bytes.find("\033["); pos != std::string_view::npos; pos = bytes.find("\033[", pos + 1)) {
        std::size_t end = pos + 2;
        while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) ++end;
        if (end >= bytes.size()) break;
        const std::string_view params = bytes.substr(pos + 2, end - pos - 2);
        // In "\033[48;5;17m\033[3X" the SGR leaves default_bg false, so the erase at byte 10 is
        // reported.
        if (bytes[end] == 'X' && !default_bg) return "erase at byte " + std::to_string(pos) + " on a background";
        if (bytes[end] != 'm') continue;
        // The parameters in order; 38 and 48 take 5;n or 2;r;g;b after them.
        std::vector<unsigned> p;
        // Splits on ';' with `at <= size`, so an empty field still yields 0: "\033[m" gives {0}, a
        // reset, and "1;" gives {1, 0}.
        for (std::size_t at = 0; at <= params.size();) {
            const std::size_t semi = std::min(params.find(';', at), params.size());
            unsigned v = 0;
            for (std::size_t i = at; i < semi; ++i) v = v * 10 + static_cast<unsigned>(params[i] - '0');
            p.push_back(v);
            at = semi + 1;
        }
        for (std::size_t i = 0; i < p.size(); ++i) {
            const unsigned v = p[i];
            if (v == 38 || v == 48) {
                // Steps over the colour's arguments so they are not read as codes: "48;5;17" skips
                // two, "48;2;1;2;3" four; 38 changes only the foreground.
                const std::size_t skip = i + 1 < p.size() && p[i + 1] == 5 ? 2 : 4;
                if (v == 48) default_bg = false;
                i += skip;
            } else if (v == 0 || v == 49) {
                default_bg = true;
            } else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) {
                default_bg = false;
            }
        }
    }
    return {};
}

}  // namespace halvorn::testing
