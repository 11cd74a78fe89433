/*
 * Encodes styles and cursor moves as escape sequences appended to a string. append_sgr writes a
 * complete SGR for a CellStyle through SgrWriter, which splits long parameter lists.
 * TerminalWriter keeps the pen and the cursor position it last sent, so that moves can be chosen
 * relative to them.
 */
#include "tui/terminal_writer.hpp"

#include <cstdint>

#include "text/width.hpp"

namespace halvorn::tui {
namespace {

// Ten digits hold any 32-bit unsigned; the do-while writes 0 as "0".
void append_number(std::string& out, unsigned value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) out.push_back(digits[--n]);
}

// Some terminals keep at most 16 parameters (colon-separated ones included)
// per sequence and drop the rest; libvterm even crashes past that. Longer
// styles go out as several sequences, which SGR allows as it only adds up.
constexpr unsigned max_sgr_params = 16;

class SgrWriter {
public:
    explicit SgrWriter(std::string& out) : out_(out) {}
    // Starts a group of `params` parameters that must stay in one sequence.
    void group(unsigned params) {
        if (used_ == 0) {
            out_.append("\033[");
        } else if (used_ + params > max_sgr_params) {
            out_.append("m\033[");
            used_ = 0;
        } else {
            out_.push_back(';');
        }
        used_ += params;
    }
    void finish() { out_.push_back('m'); }

    void color(const Color& color, unsigned base) {
        // The default colour needs no parameter, since the leading 0 already resets it.
        if (color.source == Color::Source::Default) return;
        if (color.source == Color::Source::Indexed) {
            group(3);
            append_number(out_, base);
            out_.append(";5;");
            append_number(out_, color.r);
            return;
        }
        group(5);
        append_number(out_, base);
        out_.append(";2;");
        append_number(out_, color.r);
        out_.push_back(';');
        append_number(out_, color.g);
        out_.push_back(';');
        append_number(out_, color.b);
    }

private:
    std::string& out_;
    unsigned used_ = 0;
};

}  // namespace

// Starting with 0 makes the sequence set the whole style, whatever the terminal's pen was.
void append_sgr(std::string& out, const CellStyle& style) {
    SgrWriter sgr(out);
    sgr.group(1);
    out.push_back('0');
    sgr.color(style.fg, 38);
    sgr.color(style.bg, 48);
    static constexpr struct {
        std::uint16_t attr;
        char code;
    } codes[] = {{attr_bold, '1'},  {attr_dim, '2'},     {attr_italic, '3'}, {attr_underline, '4'},
                 {attr_blink, '5'}, {attr_reverse, '7'}, {attr_hidden, '8'}, {attr_strike, '9'}};
    for (const auto& c : codes) {
        if ((style.attrs & c.attr) == 0) continue;
        sgr.group(1);
        out.push_back(c.code);
    }
    sgr.finish();
}

void TerminalWriter::change_pen(const CellStyle& style) {
    pen_ = style;
    if (pen_ == CellStyle{})
        out_.append("\033[0m");
    else
        append_sgr(out_, pen_);
}

void TerminalWriter::travel(std::size_t x, std::size_t y) {
    if (cursor_known_ && cursor_y_ == y && cursor_x_ < x) {
        out_.append("\033[");
        // CUF's count defaults to 1, so a one-cell move is just ESC [ C.
        if (x - cursor_x_ > 1) append_number(out_, static_cast<unsigned>(x - cursor_x_));
        out_.push_back('C');
    } else {
        out_.append("\033[");
        // CUP is 1-based, and the area's origin is added. The column is left out when it is the
        // first: x 0, y 4 in an area at 0,0 gives ESC [ 5 H.
        append_number(out_, static_cast<unsigned>(area_.y + y + 1));
        if (area_.x + x != 0) {
            out_.push_back(';');
            append_number(out_, static_cast<unsigned>(area_.x + x + 1));
        }
        out_.push_back('H');
    }
    cursor_known_ = true;
    cursor_x_ = x;
    cursor_y_ = y;
}

// ECH clears cells without moving the cursor, so the recorded position stays valid.
void TerminalWriter::erase(std::size_t n) {
    out_.append("\033[");
    append_number(out_, static_cast<unsigned>(n));
    out_.push_back('X');
}

// Entries that text::is_mark rejects are left out and add no bytes.
void TerminalWriter::append_marks(const Cell::Marks& marks) {
    for (char32_t mark : marks)
        if (text::is_mark(mark)) text::append_utf8(out_, mark);
}

}  // namespace halvorn::tui
