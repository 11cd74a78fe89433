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
// marks of cells with marks live in each frame's own table, so they are
// compared as what they hold.
class Compare {
public:
    Compare(const Buffer& now, const Buffer& before) : now_(now), before_(before) {}

    bool equal(const Cell& a, const Cell& b) const {
        if (std::memcmp(&a, &b, sizeof(Cell)) == 0) return !a.has_marks() || now_.marks(a) == before_.marks(b);
        return a.has_marks() && b.has_marks() && a.ch == b.ch && a.style == b.style &&
               now_.marks(a) == before_.marks(b);
    }

    bool equal_rows(const Cell* a, const Cell* b, std::size_t width) const {
        if (std::memcmp(a, b, width * sizeof(Cell)) != 0) return false;  // may still be equal: checked cell by cell
        if (!now_.has_marks()) return true;
        for (std::size_t x = 0; x < width; ++x)
            if (a[x].has_marks() && now_.marks(a[x]) != before_.marks(b[x])) return false;
        return true;
    }

private:
    const Buffer& now_;
    const Buffer& before_;
};

bool printable_ascii(char32_t ch) { return ch >= 0x20 && ch < 0x7F; }

// A cell that goes out as its one ASCII byte.
bool plain_ascii(const Cell& cell) { return printable_ascii(cell.ch) && !cell.has_marks(); }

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
    if (printable_ascii(ch)) {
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
    if (printable_ascii(cell.ch)) return {cell.ch, Kind::Narrow, &cell.style, marks};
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

// Whether a blank in `style` shows its background alone: its foreground,
// bold and the like are not seen.
constexpr bool bare(const CellStyle& style) { return (style.attrs & visible_on_blank) == 0; }

// A bare blank: a blank that shows nothing but its background. Such blanks
// are what an erase (ECH) leaves behind, and they look alike whatever else
// their styles hold.
bool bare_blank(const Cell& cell) { return cell.ch == U' ' && !cell.has_marks() && bare(cell.style); }
bool bare_blank(const Glyph& g) {
    return g.ch == U' ' && g.kind == Kind::Narrow && g.marks == nullptr && bare(*g.style);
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

// Whether the ASCII cell looks as the frame has it once its byte is written
// in `pen`: in its own style, or as a bare blank the pen draws the same.
bool same_in_pen(const Cell& cell, const CellStyle& pen) {
    return cell.style == pen || (bare_blank(cell) && bare(pen) && cell.style.bg == pen.bg);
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

// The output of present() and what it knows of the terminal meanwhile: the
// pen (the style in effect) and the cursor. It starts in the default style
// with the cursor at an unknown place.
class Writer {
public:
    Writer(std::string& out, Rect area) : out_(out), area_(area) {}

    const CellStyle& pen() const { return pen_; }

    // Makes `style` the pen; the SGR goes out only when it changes it.
    void set_pen(const CellStyle& style) {
        if (style == pen_) return;
        pen_ = style;
        if (pen_ == CellStyle{})
            out_.append("\033[0m");
        else
            append_sgr(out_, pen_);
    }

    // Brings the cursor to cell `x` of row `y`, whose cells are `row`: a
    // cursor move, or the cells on the way rewritten where that is shorter.
    void move(const Cell* row, std::size_t x, std::size_t y) {
        if (cursor_known_ && cursor_y_ == y && cursor_x_ == x) return;  // the common case: already there
        travel(row, x, y);
    }

    // Erases `n` cells from the cursor in a pen of `style`'s background; the
    // cursor stays where it is.
    void erase(std::size_t n, const CellStyle& style) {
        // Some terminals give erased cells the whole pen, others only its
        // background: the pen must hold nothing that shows on a blank.
        if (pen_.bg != style.bg || !bare(pen_)) set_pen(style);
        out_.append("\033[");
        append_number(out_, static_cast<unsigned>(n));
        out_.push_back('X');
    }

    void glyph(const Glyph& glyph) {
        set_pen(*glyph.style);
        if (glyph.ch < 0x80)
            out_.push_back(static_cast<char>(glyph.ch));
        else
            text::append_utf8(out_, glyph.ch);
        append_marks(out_, glyph.marks);
    }

    // The cells of `row` from `from` to `to`, as their bytes alone.
    void bytes(const Cell* row, std::size_t from, std::size_t to) {
        if (from == to) return;
        const std::size_t at = out_.size();
        out_.resize(at + (to - from));
        for (std::size_t i = from; i < to; ++i) out_[at + i - from] = static_cast<char>(row[i].ch);
    }

    // The cursor is now at cell `x` of row `y`, or lost.
    void cursor_at(std::size_t x, std::size_t y, bool known) {
        cursor_x_ = x;
        cursor_y_ = y;
        cursor_known_ = known;
    }

private:
    // The move itself, from anywhere else.
    void travel(const Cell* row, std::size_t x, std::size_t y) {
        if (!cursor_known_ || cursor_y_ != y || cursor_x_ > x) {
            out_.append("\033[");
            append_number(out_, static_cast<unsigned>(area_.y + y + 1));
            if (area_.x + x != 0) {
                out_.push_back(';');
                append_number(out_, static_cast<unsigned>(area_.x + x + 1));
            }
            out_.push_back('H');
        } else if (cursor_x_ < x) {
            bool rewrite = x - cursor_x_ <= max_rewrite_gap;
            for (std::size_t i = cursor_x_; rewrite && i < x; ++i)
                rewrite = plain_ascii(row[i]) && same_in_pen(row[i], pen_);
            if (rewrite) {
                for (std::size_t i = cursor_x_; i < x; ++i) out_.push_back(static_cast<char>(row[i].ch));
            } else {
                out_.append("\033[");
                if (x - cursor_x_ > 1) append_number(out_, static_cast<unsigned>(x - cursor_x_));
                out_.push_back('C');
            }
        }
    }

    std::string& out_;
    Rect area_;
    CellStyle pen_{};
    bool cursor_known_ = false;
    std::size_t cursor_x_ = 0;
    std::size_t cursor_y_ = 0;
};

// One row of the next frame beside the same row of the previous one (none
// when nothing on screen is known), with what the steps learn along it.
struct Row {
    const Buffer& next;
    const Buffer& previous;
    const Compare& cells;
    const Cell* now;
    const Cell* old;
    std::size_t width;
    // The end of the last run of bare blanks on `blank_run_bg` found in it:
    // found once, it holds for the blanks after the run's first.
    std::size_t blank_run_end = 0;
    Color blank_run_bg{};
};

// Whether the cell at `x`, equal in both frames, shows unchanged without
// being classified: how a cell shows depends on it and its two neighbours
// only, and a narrow ASCII one on itself alone. (A skipped lead brings the
// steps to its right half, which classifies as such and is skipped too.)
bool unchanged_as_cell(const Row& r, std::size_t x) {
    if (!r.cells.equal(r.now[x], r.old[x])) return false;
    if (plain_ascii(r.now[x])) return true;
    return (x + 1 == r.width || r.cells.equal(r.now[x + 1], r.old[x + 1])) &&
           (x == 0 || r.cells.equal(r.now[x - 1], r.old[x - 1]));
}

// The end of the run of bare blanks on `bg` that starts at `x`.
std::size_t blank_run_end(const Row& r, std::size_t x, const Color& bg) {
    std::size_t end = x + 1;
    while (end < r.width && bare_blank(r.now[end]) && r.now[end].style.bg == bg) ++end;
    return end;
}

// The erase decision for a bare blank on a background that erases as it
// shows, in `style`, at `x`, with `pen` in effect (see erase_length).
template <bool Memo>
std::size_t erase_run_length(Row& r, std::size_t x, const CellStyle& style, const CellStyle& pen) {
    const Color bg = style.bg;
    if (!Memo || x >= r.blank_run_end || bg != r.blank_run_bg) {
        r.blank_run_end = blank_run_end(r, x, bg);
        r.blank_run_bg = bg;
    }
    // The blanks would need the cell's own style in the pen; the erase only
    // its background (any other change costs both the same).
    const bool pen_ready = pen.bg == bg && bare(pen);
    const std::size_t pen_change = pen_ready && pen != style ? 4 : 0;
    // An erase takes 4 bytes at least: no part of a run shorter than that is erased.
    if (r.blank_run_end - x + pen_change <= 4) return 0;
    std::size_t end = r.blank_run_end;
    if (r.old == nullptr) {
        if (end < r.width) return 0;
    } else {
        // Cells at the run's end that are unchanged need no erase.
        while (end > x + 1 && r.cells.equal(r.now[end - 1], r.old[end - 1])) --end;
        if (end < r.width && r.old[end].ch == Cell::continuation && is_lead(r.old[end - 1])) --end;
    }
    const std::size_t n = end > x ? end - x : 0;
    const std::size_t blanks_cost = n + pen_change;
    if (n < 2 || blanks_cost <= 4) return 0;
    // The move after it is at most one right to the row's end.
    std::size_t next_change = end;  // the next cell to write after the run, or width
    if (r.old != nullptr)
        while (next_change < r.width && r.cells.equal(r.now[next_change], r.old[next_change])) ++next_change;
    const std::size_t cost = 3 + digits(n) + (next_change < r.width ? forward_length(r.width - x) : 0);
    return cost < blanks_cost ? n : 0;
}

// How many cells from `x`, where `glyph` is to be written with `pen` in
// effect, go out as one erase (ECH): 0 when the cells are better written.
// Only a run of bare blanks on a background that erases as it shows may,
// and only where the erase and the move after it are shorter than the
// blanks. It leaves the cursor where it is; the next write then moves on
// explicitly. The run never ends on the left half of a wide character on
// screen (a terminal could clear the erased cell again when the right half
// is overwritten); with nothing on screen known, it must reach the row's end
// for the same reason. With `Memo`, a run's end found before is kept.
template <bool Memo>
std::size_t erase_length(Row& r, std::size_t x, const Glyph& glyph, const CellStyle& pen) {
    if (!bare_blank(glyph) || !erase_shows(glyph.style->bg)) return 0;
    return erase_run_length<Memo>(r, x, *glyph.style, pen);
}

// Whether the steps of present_row() write the cell at `x` as its byte and
// nothing else, with the cursor there and `pen` in effect: a changed
// printable ASCII cell without marks in the pen's style that is no part of
// an erase. Such a cell classifies as itself; an old one looks the same only
// as the same bytes, or as a blank like it.
bool written_as_byte(Row& r, std::size_t x, const CellStyle& pen) {
    const Cell& cell = r.now[x];
    if (!printable_ascii(cell.ch) || cell.has_marks() || cell.style != pen) return false;
    if (cell.ch != U' ') return r.old == nullptr || std::memcmp(&cell, &r.old[x], sizeof(Cell)) != 0;
    const Glyph blank{cell.ch, Kind::Narrow, &cell.style, nullptr};
    if (r.old != nullptr) {
        const Cell& was = r.old[x];
        if (!plain_ascii(was)) return false;  // left to the full steps
        if (same(blank, Glyph{was.ch, Kind::Narrow, &was.style, nullptr})) return false;  // unchanged on screen
    }
    return erase_length<true>(r, x, blank, pen) == 0;
}

// Writes what changed in row `y`. With `Shortcuts`, cells are skipped or
// written without the full steps wherever that gives the same bytes.
template <bool Shortcuts>
void present_row(Writer& out, Row& r, std::size_t y) {
    std::size_t x = 0;
    while (x < r.width) {
        if (Shortcuts && r.old != nullptr && unchanged_as_cell(r, x)) {
            ++x;
            continue;
        }
        const Glyph glyph = classify(r.next, r.now, x, r.width);
        if (glyph.kind == Kind::RightHalf) {  // its lead was unchanged and skipped
            ++x;
            continue;
        }
        const std::size_t span = glyph.kind == Kind::Lead ? 2 : 1;
        // A narrow glyph where a wide one stood leaves the right half to the
        // terminal's mercy; that half classifies as RightHalf in `old` and
        // therefore differs from whatever starts there now, so it is written too.
        if (r.old != nullptr && same(glyph, classify(r.previous, r.old, x, r.width))) {
            x += span;
            continue;
        }
        out.move(r.now, x, y);
        if (const std::size_t n = erase_length<Shortcuts>(r, x, glyph, out.pen()); n != 0) {
            out.erase(n, *glyph.style);
            out.cursor_at(x, y, true);
            x += n;
            continue;
        }
        out.glyph(glyph);
        x += span;
        if (Shortcuts) {
            const std::size_t run_start = x;
            while (x < r.width && written_as_byte(r, x, out.pen())) ++x;
            out.bytes(r.now, run_start, x);
        }
        // At the right edge the terminal holds a pending wrap whose handling
        // varies; the next write always moves explicitly.
        out.cursor_at(x, y, x < r.width);
    }
}

template <bool Shortcuts>
void present_frames(const Buffer& next, const Buffer& previous, std::string& out) {
    const Rect area = next.area();
    if (area.empty()) return;
    // Without a matching previous frame nothing on screen is known: write all.
    const bool known = previous.area() == area;
    out.reserve(out.size() + next.cells().size());
    const Compare cells(next, previous);
    Writer writer(out, area);
    for (std::size_t y = 0; y < area.height; ++y) {
        const Cell* now = next.cells().data() + y * area.width;
        const Cell* old = known ? previous.cells().data() + y * area.width : nullptr;
        // How a cell shows depends on its row alone: an equal row is unchanged.
        if (Shortcuts && old != nullptr && cells.equal_rows(now, old, area.width)) continue;
        Row row{next, previous, cells, now, old, area.width};
        present_row<Shortcuts>(writer, row, y);
    }
}

}  // namespace

void present(const Buffer& next, const Buffer& previous, std::string& out) {
    present_frames<true>(next, previous, out);
}

void present_cell_by_cell(const Buffer& next, const Buffer& previous, std::string& out) {
    present_frames<false>(next, previous, out);
}

}  // namespace halvorn::tui
