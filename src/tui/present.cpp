#include "tui/present.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/utf8.hpp"
#include "text/width.hpp"

namespace halvorn::tui {
namespace {

// Rewriting this many unchanged narrow ASCII cells in the current style is
// never longer than the shortest cursor move ("\033[C" and up).
constexpr std::size_t max_rewrite_gap = 3;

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
        if (color.kind == Color::Kind::Default) return;
        if (color.kind == Color::Kind::Indexed) {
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

// Compares cells of the next frame with those of the previous one. Cells
// have no padding: cells without marks are equal when their bytes are. The
// cluster numbers of cells with marks belong to each frame's own table, so
// their marks are compared as what they hold.
class Compare {
public:
    Compare(const Buffer& now, const Buffer& before) : now_(now), before_(before) {}

    bool equal(const Cell& a, const Cell& b) const {
        if (std::memcmp(&a, &b, sizeof(Cell)) == 0) return a.cluster == 0 || now_.marks(a) == before_.marks(b);
        return a.cluster != 0 && b.cluster != 0 && a.ch == b.ch && a.style == b.style && now_.marks(a) == before_.marks(b);
    }

    bool equal_rows(const Cell* a, const Cell* b, std::size_t width) const {
        if (std::memcmp(a, b, width * sizeof(Cell)) != 0) return false;  // may still be equal: checked cell by cell
        if (!now_.has_marks()) return true;
        for (std::size_t x = 0; x < width; ++x)
            if (a[x].cluster != 0 && now_.marks(a[x]) != before_.marks(b[x])) return false;
        return true;
    }

private:
    const Buffer& now_;
    const Buffer& before_;
};

// A cell that goes out as its one ASCII byte.
bool plain_ascii(const Cell& cell) { return cell.ch >= 0x20 && cell.ch < 0x7F && !cell.has_marks(); }

// What a cell looks like once written to the terminal.
enum class Kind : std::uint8_t { Narrow, Lead, RightHalf };

struct Glyph {
    char32_t ch;
    Kind kind;
    const CellStyle* style;
    const Cell::Marks* marks;  // the marks that follow `ch`, or none
};

// The character a cell's content is sent as: never a control, never something
// without width (it would not move the cursor), never an invalid scalar.
char32_t shown(char32_t ch, int& width) {
    if (ch >= 0x20 && ch < 0x7F) {
        width = 1;
        return ch;
    }
    if (text::is_control(ch)) ch = text::visible_substitute(ch);
    if (!text::is_scalar_value(ch)) ch = text::replacement;
    width = text::char_width(ch);
    if (width == 0) {
        width = 1;
        return text::replacement;
    }
    return ch;
}

bool is_lead(const Cell& cell) {
    if (cell.ch == Cell::continuation) return false;
    int width = 1;
    (void)shown(cell.ch, width);
    return width == 2;
}

// Classifies the cell at `x` of a row of `width` cells the way the terminal
// ends up showing it. A continuation without a wide character on its left and
// a wide character without its continuation (or without room) turn into
// blanks, so that one broken cell cannot shift the rest of the row.
Glyph classify(const Buffer& buffer, const Cell* row, std::size_t x, std::size_t width) {
    const Cell& cell = row[x];
    const Cell::Marks* marks = cell.has_marks() ? &buffer.marks(cell) : nullptr;
    if (cell.ch >= 0x20 && cell.ch < 0x7F) return {cell.ch, Kind::Narrow, &cell.style, marks};
    if (cell.ch == Cell::continuation) {
        if (x > 0 && is_lead(row[x - 1])) return {0, Kind::RightHalf, &row[x - 1].style, nullptr};
        return {U' ', Kind::Narrow, &cell.style, nullptr};
    }
    int w = 1;
    const char32_t ch = shown(cell.ch, w);
    if (w == 2) {
        if (x + 1 < width && row[x + 1].ch == Cell::continuation) return {ch, Kind::Lead, &cell.style, marks};
        return {U' ', Kind::Narrow, &cell.style, nullptr};
    }
    return {ch, Kind::Narrow, &cell.style, marks};
}

bool same_marks(const Cell::Marks* a, const Cell::Marks* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return *a == *b;
}

// Attributes that show on a blank: reverse paints it in the foreground
// colour, underline and strike-through draw a line across it.
constexpr std::uint16_t visible_on_blank = attr_reverse | attr_underline | attr_strike;

// A blank cell that shows nothing but its background.
bool bare_blank_cell(const Cell& cell) {
    return cell.ch == U' ' && !cell.has_marks() && (cell.style.attrs & visible_on_blank) == 0;
}

// A blank that shows nothing but its background: its foreground, bold and the
// like are not seen. Such blanks are what an erase (ECH) leaves behind.
bool bare_blank(const Glyph& g) {
    return g.ch == U' ' && g.kind == Kind::Narrow && g.marks == nullptr && (g.style->attrs & visible_on_blank) == 0;
}

// Whether a run of bare blanks on `bg` may go out as an erase (ECH). A
// terminal with background-colour erase fills erased cells with the pen's
// background, one without it (GNU screen by default) with the default
// background: only on the default background do both show what the frame
// holds. Blanks on any other background are written as blanks.
constexpr bool erase_shows(const Color& bg) { return bg == Color::default_color(); }

// Whether two glyphs look the same on screen.
bool same(const Glyph& a, const Glyph& b) {
    if (a.kind != b.kind || a.ch != b.ch) return false;
    if (bare_blank(a) && bare_blank(b)) return a.style->bg == b.style->bg;
    return *a.style == *b.style && same_marks(a.marks, b.marks);
}

// A bare blank that looks the same written in `pen`.
bool blank_in(const Cell& cell, const CellStyle& pen) {
    return bare_blank_cell(cell) && (pen.attrs & visible_on_blank) == 0 && cell.style.bg == pen.bg;
}

// Whether the steps of present() write the cell at `x` of `row` as its
// byte and nothing else, with the cursor there and `pen` in effect: a changed
// printable ASCII cell without marks in the pen's style that is no part of
// an erase. Such a cell classifies as itself; an old one looks the same only
// as the same bytes, or as a blank like it. An erase costs at least 4 bytes
// ("\033[nX"), blanks in the pen one each: fewer than 5 bare blanks in a row
// never go out as one, nor do blanks where no erase may go (erase_shows).
bool written_as_byte(const Cell* row, const Cell* old, std::size_t x, std::size_t width, const CellStyle& pen) {
    const Cell& cell = row[x];
    if (cell.ch < 0x20 || cell.ch >= 0x7F || cell.cluster != 0 || cell.style != pen) return false;
    if (cell.ch != U' ') return old == nullptr || std::memcmp(&cell, &old[x], sizeof(Cell)) != 0;
    const bool bare = bare_blank_cell(cell);
    if (old != nullptr) {
        const Cell& was = old[x];
        if (was.cluster != 0 || was.ch < 0x20 || was.ch >= 0x7F) return false;  // left to the full steps
        if (was.ch == U' ' &&
            (was.style == cell.style || (bare && bare_blank_cell(was) && was.style.bg == cell.style.bg)))
            return false;
    }
    if (!bare || !erase_shows(cell.style.bg)) return true;
    std::size_t run = 1;
    while (run < 5 && x + run < width && bare_blank_cell(row[x + run]) && row[x + run].style.bg == cell.style.bg)
        ++run;
    return run < 5;
}

unsigned digits(std::size_t n) {
    unsigned d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

// Length of the relative move right by n ("\033[C", "\033[nC").
std::size_t forward_length(std::size_t n) { return n == 1 ? 3 : 3 + digits(n); }

// The marks go right after their base, so the terminal joins them to its
// cell; anything in a mark's place that is no mark (a control, a character
// with width) is left out, as it would go elsewhere or move the cursor.
void append_marks(std::string& out, const Cell::Marks* marks) {
    if (marks == nullptr) return;
    for (char32_t mark : *marks)
        if (text::is_mark(mark)) text::append_utf8(out, mark);
}

}  // namespace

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

namespace {
// Makes `style` the pen; the SGR goes out only when it changes it.
void set_pen(std::string& out, CellStyle& pen, const CellStyle& style) {
    if (style == pen) return;
    pen = style;
    if (pen == CellStyle{})
        out.append("\033[0m");
    else
        append_sgr(out, pen);
}
}  // namespace

void present(const Buffer& next, const Buffer& previous, std::string& out) {
    const Rect area = next.area();
    const std::size_t width = area.width;
    if (area.empty()) return;
    // Without a matching previous frame nothing on screen is known: write all.
    const bool known = previous.area() == area;
    const std::vector<Cell>& now = next.cells();
    const std::vector<Cell>& before = previous.cells();
    out.reserve(out.size() + now.size());

    const Compare cells(next, previous);
    CellStyle pen{};
    bool cursor_known = false;
    std::size_t cursor_x = 0;
    std::size_t cursor_y = 0;

    for (std::size_t y = 0; y < area.height; ++y) {
        const Cell* row = now.data() + y * width;
        const Cell* old = known ? before.data() + y * width : nullptr;
        // How a cell shows depends on its row alone: an equal row is unchanged.
        if (old != nullptr && cells.equal_rows(row, old, width)) continue;
        std::size_t x = 0;
        std::size_t blank_run_end = 0;  // the end of the last run of bare blanks of `blank_run_bg` seen in this row
        Color blank_run_bg;
        while (x < width) {
            // How a cell shows depends on it and its two neighbours only, so a
            // cell equal in both frames with equal neighbours is unchanged on
            // screen (a skipped lead brings us to its right half, skipped below).
            if (old != nullptr && cells.equal(row[x], old[x])) {
                if (plain_ascii(row[x]) ||
                    ((x + 1 == width || cells.equal(row[x + 1], old[x + 1])) && (x == 0 || cells.equal(row[x - 1], old[x - 1])))) {
                    ++x;
                    continue;
                }
            }
            const Glyph glyph = classify(next, row, x, width);
            if (glyph.kind == Kind::RightHalf) {  // its lead was unchanged and skipped above
                ++x;
                continue;
            }
            const std::size_t span = glyph.kind == Kind::Lead ? 2 : 1;
            // A narrow glyph where a wide one stood leaves the right half to the
            // terminal's mercy; that half classifies as RightHalf in `old` and
            // therefore differs from whatever starts there now, so it is written too.
            if (old != nullptr && same(glyph, classify(previous, old, x, width))) {
                x += span;
                continue;
            }

            // A run of bare blanks on the default background may go out as
            // an erase (ECH) in a pen of that background, where that is
            // shorter than the blanks. It leaves the cursor where it is; the next write
            // then moves on explicitly. The run never ends on the left half of
            // a wide character on screen (a terminal could clear the erased
            // cell again when the right half is overwritten); with nothing
            // on screen known, it must reach the row's end for the same reason.
            std::size_t erase = 0;
            if (bare_blank(glyph) && erase_shows(glyph.style->bg)) {
                const Color bg = glyph.style->bg;
                // Every blank of a run that is not erased comes here: the run's
                // end, found once, holds for the blanks after its first.
                if (x >= blank_run_end || bg != blank_run_bg) {
                    blank_run_end = x + 1;
                    blank_run_bg = bg;
                    while (blank_run_end < width && bare_blank_cell(row[blank_run_end]) &&
                           row[blank_run_end].style.bg == bg)
                        ++blank_run_end;
                }
                std::size_t end = blank_run_end;
                // Cells at the run's end that are unchanged need no erase.
                if (old != nullptr)
                    while (end > x + 1 && cells.equal(row[end - 1], old[end - 1])) --end;
                if (old != nullptr && end < width && old[end].ch == Cell::continuation && is_lead(old[end - 1])) --end;
                if (old == nullptr && end < width) end = x;
                std::size_t next_change = end;  // the next cell to write after the run, or width
                while (next_change < width && old != nullptr && cells.equal(row[next_change], old[next_change])) ++next_change;
                if (old == nullptr) next_change = end;
                const std::size_t n = end > x ? end - x : 0;
                // The move after it is at most one right to the row's end. The
                // blanks would need the cell's own style in the pen; the erase
                // only its background (any other change costs both the same).
                const std::size_t cost = 3 + digits(n) + (next_change < width ? forward_length(width - x) : 0);
                // Some terminals give erased cells the whole pen, others only its
                // background: the pen must hold nothing that shows on a blank.
                const bool pen_ready = pen.bg == bg && (pen.attrs & visible_on_blank) == 0;
                const std::size_t blanks_cost = n + (pen_ready && pen != *glyph.style ? 4 : 0);
                if (n >= 2 && cost < blanks_cost) erase = n;
            }

            if (!cursor_known || cursor_y != y || cursor_x > x) {
                out.append("\033[");
                append_number(out, static_cast<unsigned>(area.y + y + 1));
                if (area.x + x != 0) {
                    out.push_back(';');
                    append_number(out, static_cast<unsigned>(area.x + x + 1));
                }
                out.push_back('H');
            } else if (cursor_x < x) {
                bool rewrite = x - cursor_x <= max_rewrite_gap;
                for (std::size_t i = cursor_x; rewrite && i < x; ++i)
                    rewrite = plain_ascii(row[i]) && (row[i].style == pen || blank_in(row[i], pen));
                if (rewrite) {
                    for (std::size_t i = cursor_x; i < x; ++i) out.push_back(static_cast<char>(row[i].ch));
                } else {
                    out.append("\033[");
                    if (x - cursor_x > 1) append_number(out, static_cast<unsigned>(x - cursor_x));
                    out.push_back('C');
                }
            }

            if (erase != 0) {
                if (pen.bg != glyph.style->bg || (pen.attrs & visible_on_blank) != 0) set_pen(out, pen, *glyph.style);
                out.append("\033[");
                append_number(out, static_cast<unsigned>(erase));
                out.push_back('X');
                cursor_x = x;
                cursor_y = y;
                cursor_known = true;
                x += erase;
                continue;
            }

            set_pen(out, pen, *glyph.style);
            if (glyph.ch < 0x80) {
                out.push_back(static_cast<char>(glyph.ch));
            } else {
                text::append_utf8(out, glyph.ch);
            }
            append_marks(out, glyph.marks);

            x += span;
            // The cells that follow and go out as their byte alone are written
            // as such, without the steps above.
            const std::size_t run_start = x;
            while (x < width && written_as_byte(row, old, x, width, pen)) ++x;
            if (x != run_start) {
                const std::size_t at = out.size();
                out.resize(at + (x - run_start));
                for (std::size_t i = run_start; i < x; ++i) out[at + i - run_start] = static_cast<char>(row[i].ch);
            }
            cursor_x = x;
            cursor_y = y;
            // At the right edge the terminal holds a pending wrap whose handling
            // varies; the next write always moves explicitly.
            cursor_known = x < width;
        }
    }
}

}  // namespace halvorn::tui
