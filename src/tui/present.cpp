#include "tui/present.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/utf8.hpp"
#include "text/width.hpp"
#include "tui/terminal_writer.hpp"

namespace halvorn::tui {
namespace {

// Compares cells of the next frame with those of the previous one. Cells
// have no padding: cells without marks are equal when their bytes are. The
// marks of cells with marks live in each frame's own table, so they are
// compared as what they hold.
class Compare {
public:
    Compare(const Buffer& next, const Buffer& previous) : next_(next), previous_(previous) {}

    bool equal(const Cell& a, const Cell& b) const {
        if (std::memcmp(&a, &b, sizeof(Cell)) == 0) return !a.has_marks() || next_.marks(a) == previous_.marks(b);
        return a.has_marks() && b.has_marks() && a.ch == b.ch && a.style == b.style &&
               next_.marks(a) == previous_.marks(b);
    }

    bool equal_rows(const Cell* a, const Cell* b, std::size_t width) const {
        if (std::memcmp(a, b, width * sizeof(Cell)) != 0) return false;  // may still be equal: checked cell by cell
        if (!next_.has_marks()) return true;
        for (std::size_t x = 0; x < width; ++x)
            if (a[x].has_marks() && next_.marks(a[x]) != previous_.marks(b[x])) return false;
        return true;
    }

private:
    const Buffer& next_;
    const Buffer& previous_;
};

bool printable_ascii(char32_t ch) { return ch >= 0x20 && ch < 0x7F; }

// A cell that goes out as its one ASCII byte.
bool plain_ascii(const Cell& cell) { return printable_ascii(cell.ch) && !cell.has_marks(); }

// Which part of a character a cell shows once written to the terminal: a
// narrow character whole, the left half of a wide one (its lead, written
// with the character) or its right half (written with the lead).
enum class CharacterPart : std::uint8_t { Narrow, Lead, RightHalf };

// What a cell looks like once written to the terminal.
struct Glyph {
    char32_t ch;
    CharacterPart part;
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

// A row of one frame: its cells, and the frame whose table holds their marks.
struct FrameRow {
    const Buffer& frame;
    const Cell* cells;  // none when nothing of the row is known
    const Cell& operator[](std::size_t x) const { return cells[x]; }
    bool known() const { return cells != nullptr; }
};

// Classifies the cell at `x` of a row of `width` cells the way the terminal
// ends up showing it. A continuation without a wide character on its left and
// a wide character without its continuation (or without room) turn into
// blanks, so that one broken cell cannot shift the rest of the row.
Glyph classify(FrameRow row, std::size_t x, std::size_t width) {
    const Cell& cell = row[x];
    const Cell::Marks* marks = cell.has_marks() ? &row.frame.marks(cell) : nullptr;
    if (printable_ascii(cell.ch)) return {cell.ch, CharacterPart::Narrow, &cell.style, marks};
    if (cell.ch == Cell::continuation) {
        if (x > 0 && is_lead(row[x - 1])) return {0, CharacterPart::RightHalf, &row[x - 1].style, nullptr};
        return {U' ', CharacterPart::Narrow, &cell.style, nullptr};
    }
    int w = 1;
    const char32_t ch = shown(cell.ch, w);
    if (w == 2) {
        if (x + 1 < width && row[x + 1].ch == Cell::continuation) return {ch, CharacterPart::Lead, &cell.style, marks};
        return {U' ', CharacterPart::Narrow, &cell.style, nullptr};
    }
    return {ch, CharacterPart::Narrow, &cell.style, marks};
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
    return g.ch == U' ' && g.part == CharacterPart::Narrow && g.marks == nullptr && bare(*g.style);
}

// Whether a run of bare blanks on `bg` may go out as an erase (ECH). A
// terminal with background-colour erase fills erased cells with the pen's
// background, one without it (GNU screen by default) with the default
// background: only on the default background do both show what the frame
// holds. Blanks on any other background are written as blanks.
constexpr bool erase_shows(const Color& bg) { return bg == Color::default_color(); }

// Whether two glyphs look the same on screen.
bool same(const Glyph& a, const Glyph& b) {
    if (a.part != b.part || a.ch != b.ch) return false;
    if (bare_blank(a) && bare_blank(b)) return a.style->bg == b.style->bg;
    return *a.style == *b.style && same_marks(a.marks, b.marks);
}

// Whether the ASCII cell looks as the frame has it once its byte is written
// in `pen`: in its own style, or as a bare blank the pen draws the same.
bool same_in_pen(const Cell& cell, const CellStyle& pen) {
    return cell.style == pen || (bare_blank(cell) && bare(pen) && cell.style.bg == pen.bg);
}

// Whether cells erased with `pen` in effect show as bare blanks on `bg`.
// Some terminals give erased cells the whole pen, others only its
// background: the pen must hold nothing that shows on a blank.
bool erases_as(const CellStyle& pen, const Color& bg) { return pen.bg == bg && bare(pen); }

// Rewriting this many unchanged narrow ASCII cells in the current style is
// never longer than the shortest cursor move ("\033[C" and up).
constexpr std::size_t max_rewrite_gap = forward_bytes(1);

// The way of move_to() from anywhere else: a cursor move, or the cells on
// the way rewritten where that is shorter. Kept apart, so that only
// move_to()'s check sits in the loop: most calls find the cursor there.
void move_from_elsewhere(TerminalWriter& out, const Cell* row, std::size_t x, std::size_t y) {
    if (const auto at = out.cursor(); at && at->y == y && at->x < x && x - at->x <= max_rewrite_gap) {
        bool rewrite = true;
        for (std::size_t i = at->x; rewrite && i < x; ++i)
            rewrite = plain_ascii(row[i]) && same_in_pen(row[i], out.pen());
        if (rewrite) {
            out.bytes(row + at->x, x - at->x);
            return;
        }
    }
    out.move(x, y);
}

// Brings the cursor to cell `x` of row `y`, whose cells are `row`.
void move_to(TerminalWriter& out, const Cell* row, std::size_t x, std::size_t y) {
    if (!out.cursor_at(x, y)) move_from_elsewhere(out, row, x, y);
}

// One row of the next frame beside the same row of the previous one (not
// known when nothing on screen is), with what the steps learn along it.
struct Row {
    FrameRow next;
    FrameRow previous;
    const Compare& compare;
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
    if (!r.compare.equal(r.next[x], r.previous[x])) return false;
    if (plain_ascii(r.next[x])) return true;
    return (x + 1 == r.width || r.compare.equal(r.next[x + 1], r.previous[x + 1])) &&
           (x == 0 || r.compare.equal(r.next[x - 1], r.previous[x - 1]));
}

// The end of the run of bare blanks on `bg` that starts at `x`. With
// `Shortcuts`, a run's end found before is kept.
template <bool Shortcuts>
std::size_t blank_run_end(Row& r, std::size_t x, const Color& bg) {
    if (!Shortcuts || x >= r.blank_run_end || bg != r.blank_run_bg) {
        std::size_t end = x + 1;
        while (end < r.width && bare_blank(r.next[end]) && r.next[end].style.bg == bg) ++end;
        r.blank_run_end = end;
        r.blank_run_bg = bg;
    }
    return r.blank_run_end;
}

// How many cells from `x` of the blank run that ends at `run_end` an erase
// covers: the unchanged cells at the run's end need none. It never ends on
// the left half of a wide character on screen (a terminal could clear the
// erased cell again when the right half is overwritten); with nothing on
// screen known, it must reach the row's end for the same reason, or it
// covers none.
std::size_t erase_run(const Row& r, std::size_t x, std::size_t run_end) {
    std::size_t end = run_end;
    if (!r.previous.known()) return end < r.width ? 0 : end - x;
    while (end > x + 1 && r.compare.equal(r.next[end - 1], r.previous[end - 1])) --end;
    if (end < r.width && r.previous[end].ch == Cell::continuation && is_lead(r.previous[end - 1])) --end;
    return end > x ? end - x : 0;
}

// The shortest erase, of one cell.
constexpr std::size_t shortest_erase = erase_bytes(1);

// Whether erasing the `n` cells from `x` is shorter than writing them as
// blanks, which cost `pen_change` bytes more: the erase, and the move after
// it, at most one right to the row's end.
bool erase_pays(const Row& r, std::size_t x, std::size_t n, std::size_t pen_change) {
    const std::size_t blanks = n + pen_change;
    if (n < 2 || blanks <= shortest_erase) return false;
    std::size_t next_change = x + n;  // the next cell to write after the run, or width
    if (r.previous.known())
        while (next_change < r.width && r.compare.equal(r.next[next_change], r.previous[next_change])) ++next_change;
    return erase_bytes(n) + (next_change < r.width ? forward_bytes(r.width - x) : 0) < blanks;
}

// How many cells of the run of bare blanks on a background that erases as
// it shows, from `x` in `style` with `pen` in effect, go out as one erase:
// the cells an erase may cover (see erase_run), where that pays.
template <bool Shortcuts>
std::size_t blank_run_erase(Row& r, std::size_t x, const CellStyle& style, const CellStyle& pen) {
    const std::size_t run_end = blank_run_end<Shortcuts>(r, x, style.bg);
    // The blanks would need the cell's own style in the pen; the erase only
    // its background (any other change costs both the same).
    const std::size_t pen_change = erases_as(pen, style.bg) && pen != style ? shortest_sgr_bytes : 0;
    // No part of a run whose blanks cost no more than the shortest erase is erased.
    if (run_end - x + pen_change <= shortest_erase) return 0;
    const std::size_t n = erase_run(r, x, run_end);
    return erase_pays(r, x, n, pen_change) ? n : 0;
}

// How many cells from `x`, where `glyph` is to be written with `pen` in
// effect, go out as one erase (ECH): 0 when the cells are better written.
// Only a run of bare blanks on a background that erases as it shows may,
// and only where the erase and the move after it are shorter than the
// blanks. The erase leaves the cursor where it is; the next write then
// moves on explicitly.
template <bool Shortcuts>
std::size_t erase_length(Row& r, std::size_t x, const Glyph& glyph, const CellStyle& pen) {
    if (!bare_blank(glyph) || !erase_shows(glyph.style->bg)) return 0;
    return blank_run_erase<Shortcuts>(r, x, *glyph.style, pen);
}

// Whether the steps of present_row() write the cell at `x` as its byte and
// nothing else, with the cursor there and `pen` in effect: a changed
// printable ASCII cell without marks in the pen's style that is no part of
// an erase. Such a cell classifies as itself; the previous frame's cell looks
// the same only as the same bytes, or as a blank like it.
bool written_as_byte(Row& r, std::size_t x, const CellStyle& pen) {
    const Cell& cell = r.next[x];
    if (!printable_ascii(cell.ch) || cell.has_marks() || cell.style != pen) return false;
    if (cell.ch != U' ') return !r.previous.known() || std::memcmp(&cell, &r.previous[x], sizeof(Cell)) != 0;
    const Glyph blank{cell.ch, CharacterPart::Narrow, &cell.style, nullptr};
    if (r.previous.known()) {
        const Cell& was = r.previous[x];
        if (!plain_ascii(was)) return false;  // left to the full steps
        const Glyph before{was.ch, CharacterPart::Narrow, &was.style, nullptr};
        if (same(blank, before)) return false;  // unchanged on screen
    }
    return erase_length<true>(r, x, blank, pen) == 0;
}

// Writes what changed in row `y`. With `Shortcuts`, cells are skipped or
// written without the full steps wherever that gives the same bytes.
template <bool Shortcuts>
void present_row(TerminalWriter& out, Row& r, std::size_t y) {
    std::size_t x = 0;
    while (x < r.width) {
        if (Shortcuts && r.previous.known() && unchanged_as_cell(r, x)) {
            ++x;
            continue;
        }
        const Glyph glyph = classify(r.next, x, r.width);
        if (glyph.part == CharacterPart::RightHalf) {  // its lead was unchanged and skipped
            ++x;
            continue;
        }
        const std::size_t span = glyph.part == CharacterPart::Lead ? 2 : 1;
        // A narrow glyph where a wide one stood leaves the right half to the
        // terminal's mercy; that half classifies as RightHalf in the previous
        // frame and therefore differs from whatever starts there now, so it is
        // written too.
        if (r.previous.known() && same(glyph, classify(r.previous, x, r.width))) {
            x += span;
            continue;
        }
        move_to(out, r.next.cells, x, y);
        if (const std::size_t n = erase_length<Shortcuts>(r, x, glyph, out.pen()); n != 0) {
            if (!erases_as(out.pen(), glyph.style->bg)) out.set_pen(*glyph.style);
            out.erase(n);
            x += n;
            continue;
        }
        out.glyph(glyph.ch, span, *glyph.style, glyph.marks);
        x += span;
        if (Shortcuts) {
            const std::size_t run_start = x;
            while (x < r.width && written_as_byte(r, x, out.pen())) ++x;
            out.bytes(r.next.cells + run_start, x - run_start);
        }
    }
}

template <bool Shortcuts>
void present_frames(const Buffer& next, const Buffer& previous, std::string& out) {
    const Rect area = next.area();
    if (area.empty()) return;
    // Without a matching previous frame nothing on screen is known: write all.
    const bool known = previous.area() == area;
    out.reserve(out.size() + next.cells().size());
    const Compare compare(next, previous);
    TerminalWriter writer(out, area);
    for (std::size_t y = 0; y < area.height; ++y) {
        const Cell* next_cells = next.cells().data() + y * area.width;
        const Cell* previous_cells = known ? previous.cells().data() + y * area.width : nullptr;
        // How a cell shows depends on its row alone: an equal row is unchanged.
        if (Shortcuts && previous_cells != nullptr && compare.equal_rows(next_cells, previous_cells, area.width))
            continue;
        Row row{{next, next_cells}, {previous, previous_cells}, compare, area.width};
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
