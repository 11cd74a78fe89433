// libFuzzer target for the terminal input decoder.
//
// Input layout (every field optional; missing bytes read as 0):
//   byte 0      bits 0-2: number of read boundaries n (0-7)
//               bits 3-7: what to splice in: a report (see `make_report`) or
//               a control string (see `make_control_string`); other values: none
//   5 bytes     if something is spliced: its three parameters, its position,
//               and its form: ESC pair, raw C1 or UTF-8 C1 (and, for a control
//               string, its terminator); a control string's third parameter
//               picks how it streams (see `streaming_cuts`)
//   2n bytes    read boundaries, little-endian, each taken modulo (length + 1)
//   the rest    the payload: arbitrary bytes
//
// The resulting bytes go through the event reader's InputQueue twice: once as
// one read and once cut into reads at the boundaries; with a control string
// spliced in, a third time, streaming (see `streaming_cuts`). Bytes absorbed
// (a control string or an over-long sequence read in pieces) belong to the
// item that ends them. Checked at every decision: a copy of the queue settled
// there decides too, the same item where the queue decided with more input
// to come; every item takes at least one byte; what ends an absorbed string
// is its event and an absorbed sequence is dropped. Checked on the whole
// run: the items cover the input exactly, once every settling is done;
// both runs give the same items at the same byte offsets, an ESC inside
// an item only where an item may hold one, Char keys carry exactly their
// bytes and are never C1 controls, a spliced report comes out as its own
// event, and a spliced control string comes out as one ControlStringEvent
// spanning exactly its bytes, between the very items the payload gives
// without it; in any form, none of its bytes becomes a key. And however
// long it streams, in pieces with pauses of up to 250 ms on the reader's
// clock, it still comes out so, as one ControlStringEvent spanning exactly
// its bytes (or as content of an item that may take it in, as above), in
// every form; only its introducer must arrive in one piece, in the ESC form
// with the byte after it (see the decoder on what a cut there is).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "term/input_decoder.hpp"
#include "term/input_queue.hpp"

namespace {

using namespace halvorn::term;
using std::chrono::milliseconds;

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

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The forms an introducer comes in: its ESC pair, the raw C1 control, or that
// control as a UTF-8 character. `final_byte` is the second byte of the pair.
enum IntroducerForm : unsigned { esc_pair, raw_c1, utf8_c1, introducer_forms };

std::string introducer(char final_byte, unsigned form) {
    const char c1 = static_cast<char>(final_byte + 0x40);
    switch (form % introducer_forms) {
        case raw_c1: return std::string(1, c1);
        case utf8_c1: return std::string("\xc2") + c1;
        default: return std::string("\x1b") + final_byte;
    }
}

// Whether `bytes` start with one of the introducers named by their finals.
bool starts_with_one_of(std::string_view bytes, std::string_view finals) {
    for (char f : finals)
        for (unsigned form = 0; form < introducer_forms; ++form)
            if (starts_with(bytes, introducer(f, form))) return true;
    return false;
}

// Takes every item the queue decides, checking each decision against a copy
// of the queue settled just before it.
void take(InputQueue& queue, std::string_view input, std::size_t& pos, std::vector<Item>& items) {
    for (;;) {
        InputQueue settled = queue;
        settled.settle();
        const bool held = queue.held() > 0;
        const std::optional<InputQueue::Item> item = queue.next();
        const std::optional<InputQueue::Item> decided = settled.next();
        if (!item) {
            // Held bytes wait for more; settled, they are decided at once.
            CHECK(decided.has_value() == (queue.held() > 0), input);
            CHECK(!decided || held, input);
            return;
        }
        // What was decided with more input to come must not change once it
        // is known that none comes: the reader settles only when its wait ends.
        CHECK(decided && *decided == *item, input);
        CHECK(item->length > 0 && pos + item->length <= input.size(), input);
        const std::string_view bytes = input.substr(pos, item->length);
        const bool dropped = !item->event;
        const bool control_string = !dropped && std::holds_alternative<ControlStringEvent>(*item->event);
        CHECK(dropped || !std::holds_alternative<ResizeEvent>(*item->event), input);
        if (item->absorbed) {
            CHECK(control_string ? starts_with_one_of(bytes, "]P_^X") : dropped && starts_with_one_of(bytes, "[O"),
                  input);
        }
        items.push_back({dropped ? Outcome::Invalid : Outcome::Event, item->event.value_or(Event{}), pos, item->length});
        pos += item->length;
    }
}

// `input` arriving in reads cut at `cuts` (sorted, within the input), then
// settled as the reader does when its waits run out, until nothing is held.
// With `pauses` (one for each cut), the read after a cut arrives that long
// after the one before it, on a clock of the reader's own, and a wait that
// runs out before the read arrives settles what is held, as in the reader;
// without, every read arrives within any wait.
std::vector<Item> run(std::string_view input, const std::vector<std::size_t>& cuts,
                      const std::vector<milliseconds>& pauses = {}) {
    std::vector<Item> items;
    InputQueue queue;
    InputQueue::Clock::time_point now{};
    std::size_t pos = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        if (i > 0 && !pauses.empty()) {
            const InputQueue::Clock::time_point arrives = now + pauses[i - 1];
            while (const std::optional<milliseconds> wait = queue.wait(now)) {
                if (now + *wait >= arrives) break;
                now += *wait;
                queue.settle();
                take(queue, input, pos, items);
            }
            now = arrives;
        }
        const std::size_t to = i < cuts.size() ? cuts[i] : input.size();
        queue.append(input.substr(from, to - from));
        from = to;
        take(queue, input, pos, items);
    }
    while (const std::optional<milliseconds> wait = queue.wait(now)) {
        now += *wait;
        queue.settle();
        take(queue, input, pos, items);
    }
    CHECK(pos == input.size(), input);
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

// The length of a legacy mouse report's introducer at the start of `bytes`
// (its raw bytes follow), or 0.
std::size_t legacy_mouse_start(std::string_view bytes) {
    for (unsigned form = 0; form < introducer_forms; ++form) {
        const std::string start = introducer('[', form) + "M";
        if (starts_with(bytes, start)) return start.size();
    }
    return 0;
}

// Items that take in bytes regardless of what they are: bracketed paste
// text and the three raw bytes of a legacy mouse report, begun `offset`
// bytes before the spliced item. Whatever the item leaves over is not checked.
bool takes_anything(std::string_view bytes, std::size_t offset) {
    const std::size_t mouse = legacy_mouse_start(bytes);
    return starts_with(bytes, "\x1b[200~") || (mouse > 0 && offset >= mouse);
}

// A raw C1 byte is also a UTF-8 continuation byte: right after a character
// that is not finished it continues that character (as it must for the second
// byte of U+00DC, C3 9C), so the spliced item is no item of its own.
bool continues_a_character(const Item& item, unsigned form) {
    if (form % introducer_forms != raw_c1 || item.outcome == Outcome::Absorbed) return false;
    const auto* key = std::get_if<KeyEvent>(&item.event);
    return item.outcome == Outcome::Invalid || (key != nullptr && key->code == KeyCode::Char);
}

// Whether `bytes` end in the lead byte of a UTF-8 character and fewer
// continuation bytes than that lead announces.
bool ends_in_unfinished_character(std::string_view bytes) {
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        return c >= 0xC2 && c <= 0xF4 && back < length;
    }
    return false;
}

// Every ESC starts a sequence afresh, except inside bracketed paste text and
// among the three raw bytes of a legacy mouse report, the only places where
// the terminal sends bytes that are not to be read as sequences. So an ESC
// inside an item (not at its start) is allowed there only, and as the ST
// ending a control string, and as the ESC of a key's own sequence after the
// ESC that adds Alt to it.
void check_escapes(std::string_view input, const Item& item) {
    const std::string_view bytes = input.substr(item.start, item.used);
    const bool control_string =
        item.outcome == Outcome::Event && std::holds_alternative<ControlStringEvent>(item.event);
    const bool alt_key = item.outcome == Outcome::Event && std::holds_alternative<KeyEvent>(item.event);
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        if (bytes[i] != '\x1b') continue;
        const bool in_paste = starts_with(bytes, "\x1b[200~");
        const std::size_t mouse = legacy_mouse_start(bytes);
        const bool in_legacy_mouse = mouse > 0 && i >= mouse;
        const bool string_end = control_string && i + 2 == bytes.size() && bytes[i + 1] == '\\';
        const bool alt_prefixed = alt_key && i == 1;
        CHECK(in_paste || in_legacy_mouse || string_end || alt_prefixed, bytes);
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
    CHECK(key->ch < 0x80 || key->ch > 0x9F, bytes);  // C1 controls are never keys
}

// ---- spliced reports ------------------------------------------------------
//
// A well-formed report placed at offset p between arbitrary bytes must come
// out as one event spanning exactly its bytes, equal to what it encodes; then
// none of its bytes can have surfaced as a key. That holds whenever some item
// of the run ends at p. Some items may run across p instead:
// - a bracketed paste begun before p (its text may hold anything) and a
//   legacy mouse report begun in the last three bytes before p (its raw bytes
//   may be anything): the report's bytes are rightly their content, and what
//   the item leaves over is not checked;
// - in raw C1 form, a UTF-8 character left unfinished before p, which the C1
//   byte continues (see `continues_a_character`); not checked either;
// - a control string begun before p, which takes a report in C1 form in as
//   content (only an ESC ends a string early): then the report is content
//   through and through;
// - a C2 right before a raw C1 report makes it the UTF-8 form of the same
//   report, and an ESC right before a key report in ESC form adds Alt to it:
//   the same event, one byte longer.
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

// A report of `form`, its introducer in the form `encoding` picks.
Report make_report(unsigned form, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t encoding) {
    Report r;
    const std::string csi = introducer('[', encoding);
    switch (form) {
        case csi_arrow:
            r.bytes = csi + arrow_finals[a % 4];
            r.event = make_key(arrows[a % 4], mod_none);
            return r;
        case csi_arrow_modified: {
            const unsigned m = 2 + (a >> 2) % 15;  // modifier parameter: bitmask + 1
            r.bytes = csi + "1;" + std::to_string(m) + arrow_finals[a % 4];
            r.event = make_key(arrows[a % 4], static_cast<std::uint8_t>(m - 1));
            return r;
        }
        case ss3_arrow:
            r.bytes = introducer('O', encoding) + arrow_finals[a % 4];
            r.event = make_key(arrows[a % 4], mod_none);
            return r;
        case tilde_key: {
            constexpr struct {
                unsigned n;
                KeyCode code;
            } keys[] = {{2, KeyCode::Insert}, {3, KeyCode::Delete}, {5, KeyCode::PageUp}, {6, KeyCode::PageDown}};
            const auto& k = keys[a % 4];
            r.bytes = csi + std::to_string(k.n) + "~";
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
        r.bytes = csi + "M";
        r.bytes += static_cast<char>(code + 32);
        r.bytes += static_cast<char>(x + 32);
        r.bytes += static_cast<char>(y + 32);
    } else if (form == urxvt_mouse) {
        r.bytes = csi + std::to_string(code + 32) + ";" + std::to_string(x) + ";" + std::to_string(y) + "M";
    } else {
        // SGR names the button on release, with final 'm'.
        const bool release = bc.can_release && (b & 1);
        if (release) m.kind = MouseKind::Up;
        r.bytes = csi + "<" + std::to_string(code) + ";" + std::to_string(x) + ";" + std::to_string(y) +
                  (release ? "m" : "M");
    }
    m.column = static_cast<std::uint16_t>(x - 1);
    m.row = static_cast<std::uint16_t>(y - 1);
    r.event = m;
    return r;
}

bool is_control_string(const Item& item) {
    return item.outcome == Outcome::Event && std::holds_alternative<ControlStringEvent>(item.event);
}

void check_report(std::string_view input, const std::vector<Item>& items, std::size_t at, const Report& report,
                  unsigned encoding) {
    for (const Item& item : items) {
        const std::size_t end = item.start + item.used;
        if (end <= at) continue;
        if (item.start == at) {
            CHECK(item.outcome == Outcome::Event && item.event == report.event, input);
            CHECK(item.used == report.bytes.size(), input);
            return;
        }
        const std::string_view bytes = input.substr(item.start);
        if (takes_anything(bytes, at - item.start) || continues_a_character(item, encoding)) return;
        if (is_control_string(item) && encoding % introducer_forms != esc_pair) {
            CHECK(end >= at + report.bytes.size(), input);
            return;
        }
        Event expected = report.event;
        if (encoding % introducer_forms == raw_c1 && bytes[0] == '\xc2') {
            // C2 and the raw C1 byte are the control in UTF-8.
        } else {
            auto* key = std::get_if<KeyEvent>(&expected);
            CHECK(bytes[0] == '\x1b' && encoding % introducer_forms == esc_pair && key != nullptr, input);
            key->modifiers |= mod_alt;  // the ESC before a key's sequence adds Alt to it
        }
        CHECK(item.start + 1 == at, input);
        CHECK(item.outcome == Outcome::Event && item.event == expected, input);
        CHECK(item.used == report.bytes.size() + 1, input);
        return;
    }
    CHECK(!"no item at the report's offset", input);
}

// ---- spliced control strings ------------------------------------------------
//
// A well-formed control string placed at offset p must come out as one
// ControlStringEvent spanning exactly its bytes, unless an item begun before
// p runs across it as a report may be run across (see above): then it must
// be content of that item, and where that item is a control string (one left
// open before p, or C2 before a raw C1 introducer), that string must end
// exactly where the spliced one does, or, when its content before p ends in
// an unfinished character that the raw C1 bytes continue, no earlier than
// the spliced one. When p lies between two items of the
// payload decoded without the string, the items around it must be those very
// items: the string changes nothing else. Not so at the end of the payload,
// where the last item may have been settled only because the input ended
// there.

constexpr unsigned control_string_forms = 5;  // the five introducers

// A control string with introducer `form`, in the form and with the
// terminator that `encoding` picks; `a` picks the content, `b` its repeats.
std::string make_control_string(unsigned form, std::uint8_t a, std::uint8_t b, std::uint8_t encoding) {
    // Contents as terminals send them, and raw bytes that are none of BEL,
    // ESC and a 0x9C that could end a string (see the decoder). None ends in
    // an unfinished character, which a raw 0x9C after it would continue.
    constexpr std::string_view contents[] = {
        "11;rgb:1e1e/1e1e/2e2e", ">|tmux 3.3a", "x q", "", "1$r0m", "Gi=31;OK", "b q\r\n\x01 \x7f",
        "2;Gr\xc3\xbc\xc3\x9f", "\x9b\x9d\xff\x80", "\\[A", "2;\xc3\x9c" "ber", "\xf0\x9f\x98\x9c" "b",
        "\xe2\x9c" "b q", "\xc2\x9d" "q\xc2\x9b" "b",
    };
    constexpr std::string_view terminators[] = {"\x07", "\x1b\\", "\x9c", "\xc2\x9c"};
    std::string s = introducer("]P_^X"[form % 5], encoding);
    const std::string_view content = contents[a % std::size(contents)];
    for (unsigned i = 0, n = 1 + b % 64; i < n; ++i) s += content;
    s += terminators[(encoding / introducer_forms) % std::size(terminators)];
    return s;
}

// Whether the string spliced at `at` came out as an item of its own; if
// not, it was content of an item begun before it, which is checked here.
bool check_string_item(std::string_view input, const std::vector<Item>& items, std::size_t at, std::size_t length,
                       unsigned encoding) {
    for (const Item& item : items) {
        const std::size_t end = item.start + item.used;
        if (end <= at) continue;
        if (item.start < at) {
            const std::string_view bytes = input.substr(item.start);
            if (takes_anything(bytes, at - item.start) || continues_a_character(item, encoding)) return false;
            // Inside the content of a string left open before p, raw C1
            // bytes right after an unfinished character continue it, the
            // terminator too: the open string then takes all of the spliced
            // one in and may go on past it.
            if (is_control_string(item) && encoding % introducer_forms == raw_c1 &&
                ends_in_unfinished_character(input.substr(item.start, at - item.start))) {
                CHECK(end >= at + length, input);
                return false;
            }
            CHECK(is_control_string(item) && end == at + length, input);
            return false;
        }
        CHECK(item.start == at && item.used == length, input);
        CHECK(is_control_string(item), input);
        return true;
    }
    CHECK(!"no item at the control string's offset", input);
    return false;
}

void check_control_string(std::string_view input, const std::vector<Item>& items, std::string_view payload,
                          const std::vector<Item>& alone, std::size_t at, std::size_t length, unsigned encoding) {
    if (!check_string_item(input, items, at, length, encoding)) return;
    bool between = at == 0;
    for (const Item& item : alone) between = between || (item.start + item.used == at && at < payload.size());
    if (!between) return;
    std::vector<Item> expected;
    for (const Item& item : alone)
        if (item.start < at) expected.push_back(item);
    expected.push_back({Outcome::Event, ControlStringEvent{}, at, length});
    for (Item item : alone) {
        if (item.start < at) continue;
        item.start += length;
        expected.push_back(item);
    }
    CHECK(items == expected, input);
}

// The spliced string streaming: the payload's cuts, one where the string
// starts, and pieces of 1 to 64 bytes of it (`piece` picks) after its first
// bytes, each read 250 ms after the one before, or for some (`piece` picks
// how many) 40 ms: longer than the brief settle either way, and the string
// far longer than a second in all. Its first bytes arrive together: in the
// ESC form the introducer and the byte after it (and the one after that if
// that is an ESC), in UTF-8 form the two bytes of the control.
struct Streaming {
    std::vector<std::size_t> cuts;
    std::vector<milliseconds> pauses;
};

Streaming streaming_cuts(const std::vector<std::size_t>& payload_cuts, std::string_view control_string,
                         std::size_t at, unsigned encoding, std::uint8_t piece) {
    std::size_t together = 1;
    if (encoding % introducer_forms == esc_pair) together = control_string[2] == '\x1b' ? 4 : 3;
    if (encoding % introducer_forms == utf8_c1) together = 2;
    const std::size_t end = at + control_string.size();
    Streaming s;
    for (std::size_t cut : payload_cuts)
        if (cut <= at || cut >= at + together) s.cuts.push_back(cut);
    s.cuts.push_back(at);
    for (std::size_t cut = at + together; cut < end; cut += 1 + piece % 64u) s.cuts.push_back(cut);
    std::sort(s.cuts.begin(), s.cuts.end());
    s.cuts.erase(std::unique(s.cuts.begin(), s.cuts.end()), s.cuts.end());
    const unsigned short_ones = piece >> 6;  // of every four reads
    for (std::size_t i = 0; i < s.cuts.size(); ++i)
        s.pauses.push_back(milliseconds(i % 4 < short_ones ? 40 : 250));
    return s;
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
    const bool splice_report = form < report_forms;
    const bool splice_string = form >= report_forms && form < report_forms + control_string_forms;
    std::uint8_t params[5] = {};
    if (splice_report || splice_string)
        for (std::uint8_t& p : params) p = in.byte();
    std::uint16_t raw_cuts[7] = {};
    for (unsigned i = 0; i < cut_count; ++i) {
        const std::uint8_t lo = in.byte();
        raw_cuts[i] = static_cast<std::uint16_t>(lo | (in.byte() << 8));
    }

    std::string input(in.rest());
    const std::string payload = input;
    Report report;
    std::string control_string;
    std::size_t report_at = params[3] * (input.size() + 1) / 256;
    const std::uint8_t encoding = params[4];
    if (splice_report) {
        report = make_report(form, params[0], params[1], params[2], encoding);
        input.insert(report_at, report.bytes);
    } else if (splice_string) {
        control_string = make_control_string(form - report_forms, params[0], params[1], encoding);
        input.insert(report_at, control_string);
    }

    std::vector<std::size_t> cuts;
    for (unsigned i = 0; i < cut_count; ++i) cuts.push_back(raw_cuts[i] % (input.size() + 1));
    std::sort(cuts.begin(), cuts.end());

    const std::vector<Item> whole = run(input, {});
    const std::vector<Item> split = run(input, cuts);
    CHECK(whole == split, input);

    const auto check_items = [&](const std::vector<Item>& items) {
        std::size_t covered = 0;
        for (const Item& item : items) {
            CHECK(item.start == covered, input);
            covered += item.used;
            check_escapes(input, item);
            check_char_key(input, item);
        }
        CHECK(covered == input.size(), input);
    };
    check_items(whole);
    if (splice_report) check_report(input, whole, report_at, report, encoding);
    if (splice_string) {
        check_control_string(input, whole, payload, run(payload, {}), report_at, control_string.size(), encoding);
        const Streaming streaming = streaming_cuts(cuts, control_string, report_at, encoding, params[2]);
        const std::vector<Item> streamed = run(input, streaming.cuts, streaming.pauses);
        check_items(streamed);
        check_string_item(input, streamed, report_at, control_string.size(), encoding);
    }
    return 0;
}
