/*
 * Compares what a frame wrote with the least it could have written. floor_of compares two screen
 * snapshots cell by cell and prices each changed row with the program's own escape forms from cup
 * and sgr_for. break_down sorts a frame's raw bytes into text, cursor moves, style changes and
 * other escape sequences.
 */
#include "session_floor.hpp"

#include <string>

#include "text/utf8.hpp"

namespace halvorn::bench {
namespace {

using testing::ScreenColor;

// Every field is compared, style included, so a change of colour alone marks a row as changed.
bool same_cell(const ScreenCell& a, const ScreenCell& b) {
    return a.chars == b.chars && a.width == b.width && a.fg == b.fg && a.bg == b.bg && a.bold == b.bold &&
           a.underline == b.underline && a.italic == b.italic && a.reverse == b.reverse;
}

// The style of a cell in the program's own SGR forms: "0" first, then
// 38;5;n / 38;2;r;g;b, the same for 48, then the attributes.
std::string sgr_for(const ScreenCell& c) {
    std::string s = "\033[0";
    auto colour = [&s](const ScreenColor& col, int base) {
        // A colour of any other kind adds nothing; for example, an indexed foreground 4 with no
        // other style gives "\033[0;38;5;4m".
        if (col.kind == ScreenColor::Kind::Indexed) s += fmt(";%d;5;%d", base, col.index);
        if (col.kind == ScreenColor::Kind::Rgb) s += fmt(";%d;2;%d;%d;%d", base, col.r, col.g, col.b);
    };
    colour(c.fg, 38);
    colour(c.bg, 48);
    if (c.bold) s += ";1";
    if (c.italic) s += ";3";
    if (c.underline) s += ";4";
    if (c.reverse) s += ";7";
    return s + "m";
}

std::string cup(int row, int col) {  // the cursor move the program writes (1-based, column left out at 1)
    std::string s = "\033[" + std::to_string(row + 1);
    // For example, row 4, column 9 gives "\033[5;10H", and row 0, column 0 gives "\033[1H".
    if (col != 0) s += ";" + std::to_string(col + 1);
    return s + "H";
}

}  // namespace

Floor floor_of(const Snapshot& before, const Snapshot& after) {
    Floor f;
    if (before.rows != after.rows || before.cols != after.cols) fail("floor: screens differ in size");
    for (int r = 0; r < after.rows; ++r) {
        int first = -1, last = -1;
        for (int c = 0; c < after.cols; ++c) {
            if (!same_cell(before.at(r, c), after.at(r, c))) {
                if (first < 0) first = c;
                last = c;
            }
        }
        if (first < 0) continue;
        ++f.rows_changed;
        f.cursor += cup(r, first).size();
        f.sgr += sgr_for(after.at(r, first)).size();
        std::string previous_style;
        // Unchanged cells between the first and last changed ones are counted too, since the row
        // is rewritten as one run.
        for (int c = first; c <= last; ++c) {
            const ScreenCell& cell = after.at(r, c);
            if (cell.width == 0) continue;  // right half of a wide character
            std::string text;
            // An empty cell costs one space.
            if (cell.chars.empty()) text = " ";
            for (char32_t ch : cell.chars) halvorn::text::append_utf8(text, ch);
            f.text += text.size();
            std::string style = sgr_for(cell);
            // previous_style starts empty, so the first cell of each span always opens a run.
            if (style != previous_style) ++f.style_runs;
            previous_style = style;
        }
    }
    return f;
}

Breakdown break_down(std::string_view bytes) {
    Breakdown b;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            // Parameter bytes are skipped up to the first final byte in 0x40-0x7E, so "\033[?25l"
            // runs to the l: six bytes, counted as other.
            std::size_t j = i + 2;
            while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7E)) ++j;
            // An unterminated sequence counts to the end of the bytes.
            const std::size_t len = (j < bytes.size() ? j + 1 : j) - i;
            const char final = j < bytes.size() ? bytes[j] : '\0';
            if (std::string_view("ABCDGHf").find(final) != std::string_view::npos) {
                b.cursor += len;
                ++b.cursor_count;
            } else if (final == 'm') {
                b.sgr += len;
                ++b.sgr_count;
            } else {
                b.other += len;
            }
            i += len;
        } else if (bytes[i] == '\033') {
            b.other += 1;
            ++i;
        } else {
            // Text is counted in bytes, so a multi-byte UTF-8 character adds more than one.
            ++b.text;
            ++i;
        }
    }
    return b;
}

}  // namespace halvorn::bench
