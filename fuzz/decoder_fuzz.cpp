// libFuzzer target for the terminal input decoder.
//
// Input layout (every field optional; missing bytes read as 0):
//   byte 0      bits 0-2: number of read boundaries n (0-7)
//               bits 3-7: report to splice in (see `reports`; other values: none)
//   4 bytes     if a report is spliced: its three parameters and its position
//   2n bytes    read boundaries, little-endian, each taken modulo (length + 1)
//   the rest    the payload: arbitrary bytes
//
// The decoder is run over the resulting bytes twice, the way the event reader
// drives it: once as one read and once cut into reads at the boundaries.
// Checked on every call: bytes used within range, progress unless NeedMore,
// NeedMore only while more may follow, and a decision taken with more input
// to come equals the one taken without. Checked on the whole run: both runs
// give the same events and drops at the same byte offsets, an ESC inside an
// item only where an item may hold one, Char keys carry exactly their bytes,
// and a spliced report comes out as its own event.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "term/input_decoder.hpp"

namespace {

using namespace halvorn::term;

[[noreturn]] void fail(const char* file, int line, const char* what, std::string_view bytes) {
    std::fprintf(stderr, "%s:%d: check failed: %s\ninput (%zu bytes):", file, line, what, bytes.size());
    for (unsigned char c : bytes) std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n");
    std::abort();
}
#define CHECK(cond, bytes)                                         \
    do {                                                           \
        if (!(cond)) fail(__FILE__, __LINE__, #cond, (bytes));     \
    } while (0)

struct Item {
    Outcome outcome;
    Event event;
    std::size_t start;
    std::size_t used;
    bool operator==(const Item&) const = default;
};

void check_call(std::string_view view, bool more, const Decoded& d) {
    CHECK(d.used <= view.size(), view);
    if (d.outcome == Outcome::NeedMore) {
        CHECK(more, view);
        CHECK(d.used == 0, view);
        return;
    }
    CHECK(d.used > 0, view);
    CHECK(!std::holds_alternative<ResizeEvent>(d.event) || d.outcome != Outcome::Event, view);
    if (more) {
        // What was decided with more input to come must not change once it is
        // known that none comes: the reader settles only after NeedMore.
        const Decoded settled = decode(view, false);
        CHECK(settled.outcome == d.outcome && settled.used == d.used, view);
        CHECK(d.outcome != Outcome::Event || settled.event == d.event, view);
    }
}

// Decodes `input` arriving in reads cut at `cuts` (sorted, within the input):
// decode with more to come; on NeedMore take in the next read, or settle
// once there is none.
std::vector<Item> run(std::string_view input, const std::vector<std::size_t>& cuts) {
    std::vector<Item> items;
    std::size_t available = cuts.empty() ? input.size() : cuts.front();
    std::size_t next_cut = 0;
    std::size_t pos = 0;
    for (;;) {
        if (pos == available) {
            if (available == input.size()) break;
            ++next_cut;
            available = next_cut < cuts.size() ? cuts[next_cut] : input.size();
            continue;
        }
        const std::string_view view = input.substr(pos, available - pos);
        Decoded d = decode(view, true);
        check_call(view, true, d);
        if (d.outcome == Outcome::NeedMore) {
            if (available < input.size()) {
                ++next_cut;
                available = next_cut < cuts.size() ? cuts[next_cut] : input.size();
                continue;
            }
            d = decode(view, false);
            check_call(view, false, d);
        }
        items.push_back({d.outcome, d.outcome == Outcome::Event ? d.event : Event{}, pos, d.used});
        pos += d.used;
    }
    return items;
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Every ESC starts a sequence afresh, except inside bracketed paste text and
// among the three raw bytes of a legacy mouse report, the only places where
// the terminal sends bytes that are not to be read as sequences. So an ESC
// inside an item (not at its start) is allowed there only.
void check_escapes(std::string_view input, const Item& item) {
    const std::string_view bytes = input.substr(item.start, item.used);
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        if (bytes[i] != '\x1b') continue;
        const bool in_paste = starts_with(bytes, "\x1b[200~");
        const bool in_legacy_mouse = starts_with(bytes, "\x1b[M") && i >= 3;
        CHECK(in_paste || in_legacy_mouse, bytes);
    }
}

// A Char key is made of exactly its character's bytes: the character's UTF-8
// (a C0 byte with Ctrl), with one ESC before it when Alt is set.
void check_char_key(std::string_view input, const Item& item) {
    const auto* key = std::get_if<KeyEvent>(&item.event);
    if (item.outcome != Outcome::Event || key == nullptr || key->code != KeyCode::Char) return;
    std::string_view bytes = input.substr(item.start, item.used);
    CHECK((key->modifiers & ~(mod_alt | mod_ctrl)) == 0, bytes);
    if (key->modifiers & mod_alt) {
        CHECK(starts_with(bytes, "\x1b"), bytes);
        bytes.remove_prefix(1);
    }
    if (key->modifiers & mod_ctrl) {
        CHECK(bytes.size() == 1 && static_cast<unsigned char>(bytes[0]) < 0x20, bytes);
    } else {
        CHECK(bytes == utf8(key->ch), bytes);
    }
}

// ---- spliced reports ------------------------------------------------------
//
// A well-formed report placed at offset p between arbitrary bytes must come
// out as one event spanning exactly its bytes, equal to what it encodes; then
// none of its bytes can have surfaced as a key. That holds whenever some item
// of the run ends at p. Two kinds of item may run across p instead, as they
// take in bytes regardless of ESC: a bracketed paste begun before p (its
// text may hold anything) and a legacy mouse report begun in the last three
// bytes before p (its raw bytes may be anything). Then the item running
// across p must be one of those two; the report's bytes are rightly its
// content, and what the item leaves over is not checked.

struct ButtonCode {
    unsigned code;  // button byte without the +32 of the older forms
    MouseKind kind;
    MouseButton button;
    bool can_release;  // SGR may report its release with 'm'
};
constexpr ButtonCode buttons[] = {
    {0, MouseKind::Down, MouseButton::Left, true},     {1, MouseKind::Down, MouseButton::Middle, true},
    {2, MouseKind::Down, MouseButton::Right, true},    {3, MouseKind::Up, MouseButton::None, false},
    {32, MouseKind::Drag, MouseButton::Left, false},   {34, MouseKind::Drag, MouseButton::Right, false},
    {35, MouseKind::Moved, MouseButton::None, false},  {64, MouseKind::ScrollUp, MouseButton::None, false},
    {65, MouseKind::ScrollDown, MouseButton::None, false},
};
constexpr KeyCode arrows[] = {KeyCode::Up, KeyCode::Down, KeyCode::Right, KeyCode::Left};
constexpr char arrow_finals[] = {'A', 'B', 'C', 'D'};

struct Report {
    std::string bytes;
    Event event;
};

KeyEvent make_key(KeyCode code, std::uint8_t mods) {
    KeyEvent k;
    k.code = code;
    k.modifiers = mods;
    return k;
}

enum ReportForm : unsigned { csi_arrow, csi_arrow_modified, ss3_arrow, sgr_mouse, urxvt_mouse, legacy_mouse, tilde_key,
                             report_forms };

Report make_report(unsigned form, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    Report r;
    switch (form) {
        case csi_arrow:
            r.bytes = std::string("\x1b[") + arrow_finals[a % 4];
            r.event = make_key(arrows[a % 4], mod_none);
            return r;
        case csi_arrow_modified: {
            const unsigned m = 2 + (a >> 2) % 15;  // modifier parameter: bitmask + 1
            r.bytes = "\x1b[1;" + std::to_string(m) + arrow_finals[a % 4];
            r.event = make_key(arrows[a % 4], static_cast<std::uint8_t>(m - 1));
            return r;
        }
        case ss3_arrow:
            r.bytes = std::string("\x1bO") + arrow_finals[a % 4];
            r.event = make_key(arrows[a % 4], mod_none);
            return r;
        case tilde_key: {
            constexpr struct {
                unsigned n;
                KeyCode code;
            } keys[] = {{2, KeyCode::Insert}, {3, KeyCode::Delete}, {5, KeyCode::PageUp}, {6, KeyCode::PageDown}};
            const auto& k = keys[a % 4];
            r.bytes = "\x1b[" + std::to_string(k.n) + "~";
            r.event = make_key(k.code, mod_none);
            return r;
        }
        default: break;
    }
    // Mouse: a picks the button code and the modifier bits, b and c the place.
    const ButtonCode& bc = buttons[a % std::size(buttons)];
    const unsigned mod_bits = ((a / std::size(buttons)) % 8) * 4;  // shift 4, alt 8, ctrl 16
    const unsigned code = bc.code | mod_bits;
    MouseEvent m;
    m.kind = bc.kind;
    m.button = bc.button;
    m.modifiers = static_cast<std::uint8_t>(((mod_bits & 4) ? mod_shift : 0) | ((mod_bits & 8) ? mod_alt : 0) |
                                            ((mod_bits & 16) ? mod_ctrl : 0));
    unsigned x = 1u + b;
    unsigned y = 1u + c;
    if (form == legacy_mouse) {
        x = 1 + b % 223;  // the coordinate plus 32 must fit in a byte
        y = 1 + c % 223;
        r.bytes = "\x1b[M";
        r.bytes += static_cast<char>(code + 32);
        r.bytes += static_cast<char>(x + 32);
        r.bytes += static_cast<char>(y + 32);
    } else if (form == urxvt_mouse) {
        r.bytes = "\x1b[" + std::to_string(code + 32) + ";" + std::to_string(x) + ";" + std::to_string(y) + "M";
    } else {
        // SGR names the button on release, with final 'm'.
        const bool release = bc.can_release && (b & 1);
        if (release) m.kind = MouseKind::Up;
        r.bytes = "\x1b[<" + std::to_string(code) + ";" + std::to_string(x) + ";" + std::to_string(y) +
                  (release ? "m" : "M");
    }
    m.column = static_cast<std::uint16_t>(x - 1);
    m.row = static_cast<std::uint16_t>(y - 1);
    r.event = m;
    return r;
}

void check_report(std::string_view input, const std::vector<Item>& items, std::size_t at, const Report& report) {
    for (const Item& item : items) {
        const std::size_t end = item.start + item.used;
        if (end == at) continue;
        if (item.start == at) {
            CHECK(item.outcome == Outcome::Event && item.event == report.event, input);
            CHECK(item.used == report.bytes.size(), input);
            return;
        }
        if (item.start < at && end > at) {
            const std::string_view bytes = input.substr(item.start);
            const bool paste = starts_with(bytes, "\x1b[200~");
            const bool legacy = starts_with(bytes, "\x1b[M") && at - item.start >= 3;
            CHECK(paste || legacy, input);
            return;
        }
    }
    CHECK(!"no item at the report's offset", input);
}

// ---- input ----------------------------------------------------------------

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::string_view rest() const {
        return {reinterpret_cast<const char*>(data_) + pos_, size_ - pos_};
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const std::uint8_t head = in.byte();
    const unsigned cut_count = head & 7u;
    const unsigned form = head >> 3;
    std::uint8_t params[4] = {};
    if (form < report_forms)
        for (std::uint8_t& p : params) p = in.byte();
    std::uint16_t raw_cuts[7] = {};
    for (unsigned i = 0; i < cut_count; ++i) {
        const std::uint8_t lo = in.byte();
        raw_cuts[i] = static_cast<std::uint16_t>(lo | (in.byte() << 8));
    }

    std::string input(in.rest());
    Report report;
    std::size_t report_at = 0;
    if (form < report_forms) {
        report = make_report(form, params[0], params[1], params[2]);
        report_at = params[3] * (input.size() + 1) / 256;
        input.insert(report_at, report.bytes);
    }

    std::vector<std::size_t> cuts;
    for (unsigned i = 0; i < cut_count; ++i) cuts.push_back(raw_cuts[i] % (input.size() + 1));
    std::sort(cuts.begin(), cuts.end());

    const std::vector<Item> whole = run(input, {});
    const std::vector<Item> split = run(input, cuts);
    CHECK(whole == split, input);

    std::size_t covered = 0;
    for (const Item& item : whole) {
        CHECK(item.start == covered, input);
        covered += item.used;
        check_escapes(input, item);
        check_char_key(input, item);
    }
    CHECK(covered == input.size(), input);
    if (form < report_forms) check_report(input, whole, report_at, report);
    return 0;
}
