#include "term/input_decoder.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "text/utf8.hpp"

// Decoding follows xterm's conventions. Each call looks at the start of the
// buffer only and decides from the bytes it has seen: with `more_may_follow`
// true, running out of bytes before a decision is NeedMore, never a guess.
// That keeps the result independent of how the input was split into reads.
//
// Control strings (OSC "ESC ]", DCS "ESC P", APC "ESC _", PM "ESC ^", SOS
// "ESC X") are what terminals answer to queries, often to another program's:
// a colour report, tmux's version. They run to BEL or to ST ("ESC \"); an ESC
// followed by anything else ends them as well and starts the next sequence,
// as in terminals' own parsers. Each becomes one ControlStringEvent, and none
// of its bytes is ever a key. Their content is not kept: what has arrived is
// absorbed read by read, so memory stays bounded however long a string runs;
// over-long CSI and SS3 parameter runs are absorbed the same way.
//
// A terminal answering in 8-bit form (after S8C1T) sends the C1 control for
// each ESC pair: 0x9B for "ESC [", 0x8F for "ESC O", 0x9D, 0x90, 0x9F, 0x9E
// and 0x98 for the string introducers, 0x9C for ST; a UTF-8 terminal may
// send the same controls as characters U+0080 to U+009F (C2 80 to C2 9F).
// Each form starts exactly what its ESC pair starts, and a string ends at ST
// in any of its three forms. C1 controls are never keys: one that starts
// nothing is dropped, and so is a C1 CSI or SS3 with nothing after it.
//
// 0x9C is also a UTF-8 continuation byte (U+00DC, a capital U with
// diaeresis, is C3 9C). String content is read character by character with
// UTF-8's rules, so a raw 0x9C ends a string only where it does not continue
// a character begun before it, even a malformed one. A reply's text thus
// stays whole, and 8-bit replies, whose content is ASCII, still end at their
// ST. When in doubt the string goes on, so none of it can become a key; the
// bound below ends it.
//
// Telling a string from a person's keys (a terminal that sends ESC for Alt
// sends "ESC ]" for Alt+]):
// - The introducer alone, with nothing after it before the input pauses
//   (the reader's 30 ms settle), is the key with Alt. So is an introducer
//   followed straight away by another ESC sequence. Nobody types a C1
//   control, so a C1 introducer starts a string at once.
// - An introducer with at least one more byte is a string. It waits for its
//   terminator (NeedMore with Wait::Long) for a second from the first time
//   the reader had to wait for it, and beyond that for as long as it keeps
//   streaming: each piece that comes within 350 ms of the one before gives
//   it 350 ms more (InputQueue's long_wait and stream_gap). When the wait
//   runs out, the reader settles it: what it held is dropped as one
//   ControlStringEvent and the next byte starts afresh. A reply split by
//   network delays, or a long one (a clipboard's content) trickling over a
//   slow link for any length of time, is thus one ignored event, while keys
//   typed at an easy pace after a stray "ESC ]" come back after a second.
//   The trade-off: a reply that stalls for longer than 350 ms once its first
//   second is over is settled at the stall, and its rest is decoded afresh,
//   as keys; and keys typed faster than one per 350 ms after a stray
//   "ESC ]" keep it open, so they are lost until the typing pauses. The
//   three raw bytes of a legacy mouse report after "ESC [ M" wait in the
//   same way.
// - What no rule can tell from a person's keys is a reply cut right after
//   the ESC of its introducer or right after "ESC ]" (or after the C2 of its
//   UTF-8 form, which is then dropped while the rest is still a string) and
//   then paused for more than the 30 ms settle: that is just what Esc or
//   Alt+] and the keys after it look like. A terminal writes a reply's start
//   with what follows it, so such a cut needs a link that splits the input
//   just there and then stalls.

namespace halvorn::term {

namespace {

constexpr unsigned char esc = 0x1B;
constexpr unsigned char bel = 0x07;
constexpr unsigned char c1_st = 0x9C;
// Parameter and intermediate bytes allowed in one control sequence. Nothing a
// terminal sends us comes near this; longer sequences are dropped whole.
constexpr std::size_t max_sequence_body = 64;
constexpr std::string_view paste_end = "\x1b[201~";

Decoded need_more(Wait wait = Wait::Brief) {
    Decoded d;
    d.wait = wait;
    return d;
}

Decoded invalid(std::size_t used) {
    Decoded d;
    d.outcome = Outcome::Invalid;
    d.used = used;
    return d;
}

Decoded absorbed(std::size_t used, Context next) {
    Decoded d;
    d.outcome = Outcome::Absorbed;
    d.used = used;
    d.next = next;
    return d;
}

// Absorbs all but the last `keep` bytes; when that would be none, waits.
Decoded absorb_keeping(std::size_t size, std::size_t keep, Context next) {
    return size > keep ? absorbed(size - keep, next) : need_more();
}

Decoded emit(Event event, std::size_t used) {
    Decoded d;
    d.outcome = Outcome::Event;
    d.event = std::move(event);
    d.used = used;
    return d;
}

KeyEvent key(KeyCode code, std::uint8_t modifiers = mod_none) {
    KeyEvent k;
    k.code = code;
    k.modifiers = modifiers;
    return k;
}

KeyEvent char_key(char32_t ch, std::uint8_t modifiers = mod_none) {
    KeyEvent k = key(KeyCode::Char, modifiers);
    k.ch = ch;
    return k;
}

KeyEvent f_key(int number, std::uint8_t modifiers) {
    KeyEvent k = key(KeyCode::F, modifiers);
    k.f_number = static_cast<std::uint8_t>(number);
    return k;
}

unsigned char byte_at(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// The introducer at the start of `bytes`: "ESC x", or the C1 control raw
// (0x80-0x9F) or in UTF-8 (C2 80 to C2 9F), named here by the x of its ESC
// pair (the C1 code minus 0x40: '[' for 0x9B, ']' for 0x9D).
struct Introducer {
    char final_byte;
    std::size_t length;  // 2 for ESC x and for UTF-8, 1 for raw C1
    bool esc_form;
};

bool is_c1(unsigned char b) { return b >= 0x80 && b <= 0x9F; }

std::optional<Introducer> c1_introducer(std::string_view bytes) {
    const unsigned char b = byte_at(bytes, 0);
    if (is_c1(b)) return Introducer{static_cast<char>(b - 0x40), 1, false};
    if (b == 0xC2 && bytes.size() > 1 && is_c1(byte_at(bytes, 1)))
        return Introducer{static_cast<char>(byte_at(bytes, 1) - 0x40), 2, false};
    return std::nullopt;
}

// An introducer settled with nothing after it: "ESC [" is Alt+[, a C1
// control alone is dropped.
Decoded lone_introducer(const Introducer& in, std::string_view bytes) {
    return in.esc_form ? emit(char_key(static_cast<char32_t>(bytes[1]), mod_alt), 2) : invalid(in.length);
}

// Numeric parameters "1;5": digits and ';' only, an empty field reads as 0,
// values saturate at 65535 (enough for any coordinate a MouseEvent holds).
struct Params {
    std::array<unsigned, 4> v{};
    std::size_t count = 0;
};

std::optional<Params> parse_params(std::string_view s) {
    Params p;
    if (s.empty()) return p;
    p.count = 1;
    for (char c : s) {
        if (c == ';') {
            if (p.count == p.v.size()) return std::nullopt;
            ++p.count;
        } else if (c >= '0' && c <= '9') {
            unsigned& n = p.v[p.count - 1];
            n = n * 10 + static_cast<unsigned>(c - '0');
            if (n > 0xFFFF) n = 0xFFFF;
        } else {
            return std::nullopt;
        }
    }
    return p;
}

// The modifier parameter m encodes the bitmask m-1 (shift 1, alt 2, ctrl 4,
// super 8); 0 means the parameter was left out. Lock-key bits above are ignored.
std::uint8_t modifiers_from(unsigned m) {
    return m == 0 ? std::uint8_t{mod_none} : static_cast<std::uint8_t>((m - 1) & 0x0F);
}

// ---- the grammar of CSI and SS3 sequences --------------------------------

// After its introducer a sequence holds a body, then one final byte
// 0x40-0x7E. A CSI body has parameter bytes 0x30-0x3F and intermediate bytes
// 0x20-0x2F; an SS3 body has parameter bytes only. A byte outside those
// ranges where the body or its final byte should be does not belong to the
// sequence and is decoded afresh.
bool is_final_byte(char c) { return c >= 0x40 && c <= 0x7E; }

// The lowest byte a body may hold, by the context its over-long rest is
// absorbed in: all that tells a CSI body from an SS3 one.
char lowest_body_byte(Context sequence) { return sequence == Context::InCsi ? 0x20 : 0x30; }

// The end of the body that starts at `from`: the first byte there or after it
// outside `lowest` to 0x3F, or the end of `bytes`.
std::size_t body_end(std::string_view bytes, std::size_t from, char lowest) {
    std::size_t i = from;
    while (i < bytes.size() && bytes[i] >= lowest && bytes[i] <= 0x3F) ++i;
    return i;
}

struct Sequence {
    std::string_view body;
    char final_byte;
    std::size_t end;  // index just past the final byte
};

// The CSI or SS3 sequence (as `sequence` says) after the introducer `in`, or,
// when `bytes` hold no whole one, what they come to: waiting for more, the
// introducer alone, dropped, or an over-long body absorbed as it streams.
std::variant<Sequence, Decoded> scan_sequence(std::string_view bytes, const Introducer& in, bool more,
                                              Context sequence) {
    const std::size_t from = in.length;
    if (from == bytes.size()) return more ? need_more() : lone_introducer(in, bytes);
    const std::size_t i = body_end(bytes, from, lowest_body_byte(sequence));
    if (i == bytes.size()) {
        if (!more) return invalid(i);
        // Too long to be accepted anyway: drop it as it streams.
        return i - from > max_sequence_body ? absorb_keeping(i, 1, sequence) : need_more();
    }
    if (!is_final_byte(bytes[i])) return invalid(i);
    if (i - from > max_sequence_body) return invalid(i + 1);
    return Sequence{bytes.substr(from, i - from), bytes[i], i + 1};
}

// ---- mouse --------------------------------------------------------------

std::uint16_t zero_based(unsigned wire) {
    return static_cast<std::uint16_t>(wire == 0 ? 0 : wire - 1);
}

// Button byte: bits 0-1 button (3 = release or none), 4 shift, 8 alt,
// 16 ctrl, 32 motion, 64 wheel. 128 (buttons 8-11) is not supported.
std::optional<MouseEvent> mouse_event(unsigned b, unsigned x, unsigned y, bool sgr_release) {
    if (b >= 128) return std::nullopt;
    MouseEvent m;
    m.column = zero_based(x);
    m.row = zero_based(y);
    if (b & 4) m.modifiers |= mod_shift;
    if (b & 8) m.modifiers |= mod_alt;
    if (b & 16) m.modifiers |= mod_ctrl;
    unsigned low = b & 3;
    MouseButton button = low == 3 ? MouseButton::None : static_cast<MouseButton>(low);
    if (b & 64) {
        constexpr MouseKind wheel[] = {MouseKind::ScrollUp, MouseKind::ScrollDown,
                                       MouseKind::ScrollLeft, MouseKind::ScrollRight};
        m.kind = wheel[low];
        m.button = MouseButton::None;
    } else if (b & 32) {
        m.kind = button == MouseButton::None ? MouseKind::Moved : MouseKind::Drag;
        m.button = button;
    } else {
        // Legacy forms report any release as button 3; SGR names the button.
        m.kind = (sgr_release || button == MouseButton::None) ? MouseKind::Up : MouseKind::Down;
        m.button = button;
    }
    return m;
}

// SGR "ESC [ < b ; x ; y M|m" and urxvt "ESC [ b+32 ; x ; y M".
std::optional<Decoded> mouse_report(const Sequence& csi) {
    bool sgr = !csi.body.empty() && csi.body.front() == '<';
    if (!sgr && csi.final_byte != 'M') return std::nullopt;
    if (sgr && csi.final_byte != 'M' && csi.final_byte != 'm') return std::nullopt;
    std::optional<Params> p = parse_params(sgr ? csi.body.substr(1) : csi.body);
    if (!p || p->count != 3) return std::nullopt;
    unsigned b = p->v[0];
    if (!sgr) {
        if (b < 32) return std::nullopt;
        b -= 32;
    }
    std::optional<MouseEvent> m = mouse_event(b, p->v[1], p->v[2], sgr && csi.final_byte == 'm');
    if (!m) return invalid(csi.end);
    return emit(*m, csi.end);
}

// Legacy "ESC [ M" then three raw bytes: button, column, row, each plus 32.
// The raw bytes may be anything, a person's keys included, so they wait as
// long as a string does (see the top).
Decoded legacy_mouse(std::string_view bytes, std::size_t start, bool more) {
    if (bytes.size() < start + 3) return more ? need_more(Wait::Long) : invalid(bytes.size());
    auto raw = [&](std::size_t i) {
        unsigned v = static_cast<unsigned char>(bytes[start + i]);
        return v < 32 ? 0u : v - 32;
    };
    std::optional<MouseEvent> m = mouse_event(raw(0), raw(1), raw(2), false);
    if (!m) return invalid(start + 3);
    return emit(*m, start + 3);
}

// ---- keys in CSI and SS3 form -------------------------------------------

std::optional<KeyCode> letter_key(char final_byte) {
    switch (final_byte) {
        case 'A': return KeyCode::Up;
        case 'B': return KeyCode::Down;
        case 'C': return KeyCode::Right;
        case 'D': return KeyCode::Left;
        case 'H': return KeyCode::Home;
        case 'F': return KeyCode::End;
        default: return std::nullopt;
    }
}

// "ESC [ 1 ; m X" or "ESC O X" for arrows, Home/End and F1-F4 (P-S).
std::optional<KeyEvent> letter_form(char final_byte, unsigned modifier) {
    std::uint8_t mods = modifiers_from(modifier);
    if (std::optional<KeyCode> code = letter_key(final_byte)) return key(*code, mods);
    if (final_byte >= 'P' && final_byte <= 'S') return f_key(final_byte - 'P' + 1, mods);
    return std::nullopt;
}

// "ESC [ n ; m ~" (vt220 style numbers).
std::optional<KeyEvent> tilde_form(unsigned n, unsigned modifier) {
    std::uint8_t mods = modifiers_from(modifier);
    switch (n) {
        case 1: case 7: return key(KeyCode::Home, mods);
        case 2: return key(KeyCode::Insert, mods);
        case 3: return key(KeyCode::Delete, mods);
        case 4: case 8: return key(KeyCode::End, mods);
        case 5: return key(KeyCode::PageUp, mods);
        case 6: return key(KeyCode::PageDown, mods);
        default: break;
    }
    // F1-F20; the gaps (16, 22, 27, 30) are historical.
    constexpr std::array<unsigned, 20> f_codes = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                                  23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
    for (std::size_t i = 0; i < f_codes.size(); ++i) {
        if (f_codes[i] == n) return f_key(static_cast<int>(i) + 1, mods);
    }
    return std::nullopt;
}

std::optional<Event> csi_key(const Sequence& csi) {
    std::optional<Params> p = parse_params(csi.body);
    if (!p) return std::nullopt;  // private markers, intermediates, kitty ':' fields
    const char f = csi.final_byte;
    if (f == '~') {
        if (p->count < 1 || p->count > 2) return std::nullopt;
        if (std::optional<KeyEvent> k = tilde_form(p->v[0], p->v[1])) return *k;
        return std::nullopt;
    }
    if ((f == 'I' || f == 'O') && p->count == 0) return FocusEvent{f == 'I'};
    // Letter finals carry either nothing or "1;m".
    if (p->count > 2 || p->v[0] > 1) return std::nullopt;
    if (f == 'Z') return key(KeyCode::BackTab, modifiers_from(p->v[1]));
    if (std::optional<KeyEvent> k = letter_form(f, p->v[1])) return *k;
    return std::nullopt;
}

// Bracketed paste: "ESC [ 200 ~" text "ESC [ 201 ~".
Decoded paste(std::string_view bytes, std::size_t start, bool more) {
    std::string_view rest = bytes.substr(start);
    std::size_t stop = rest.find(paste_end);
    if (stop != std::string_view::npos) {
        return emit(PasteEvent{std::string(rest.substr(0, stop))}, start + stop + paste_end.size());
    }
    if (more) return need_more();
    // The end marker never came: keep what arrived, minus a cut-off end marker.
    for (std::size_t n = std::min(rest.size(), paste_end.size() - 1); n > 0; --n) {
        if (rest.substr(rest.size() - n) == paste_end.substr(0, n)) {
            rest.remove_suffix(n);
            break;
        }
    }
    return emit(PasteEvent{std::string(rest)}, bytes.size());
}

// "ESC [" (or C1 CSI) and a CSI sequence: a key, a mouse report or a paste.
// Bracketed paste is never switched on; its ESC form is still read, as any
// terminal may send it, but a C1 "200~" is only an unknown key, since its end
// marker would come in C1 form too: what follows it are keys, as pasted text
// is without brackets.
Decoded decode_csi(std::string_view bytes, const Introducer& in, bool more) {
    std::variant<Sequence, Decoded> scanned = scan_sequence(bytes, in, more, Context::InCsi);
    if (Decoded* d = std::get_if<Decoded>(&scanned)) return std::move(*d);
    const Sequence& csi = std::get<Sequence>(scanned);
    const char f = csi.final_byte;
    if (csi.body.empty() && f == 'M') return legacy_mouse(bytes, csi.end, more);
    if (std::optional<Decoded> d = mouse_report(csi)) return *d;
    if (in.esc_form && csi.body == "200" && f == '~') return paste(bytes, csi.end, more);
    if (csi.body.empty() && f == '[') {
        // Linux console F1-F5: "ESC [ [ A" to "ESC [ [ E".
        if (csi.end == bytes.size()) return more ? need_more() : invalid(csi.end);
        char c = bytes[csi.end];
        if (c >= 'A' && c <= 'E') return emit(f_key(c - 'A' + 1, mod_none), csi.end + 1);
        return invalid(is_final_byte(c) ? csi.end + 1 : csi.end);
    }
    if (std::optional<Event> e = csi_key(csi)) return emit(std::move(*e), csi.end);
    return invalid(csi.end);
}

// "ESC O" (or C1 SS3) final byte, optionally preceded by parameters:
// "ESC O 5 P" (older xterm, the lone parameter is the modifier) or
// "ESC O 1 ; 5 P".
Decoded decode_ss3(std::string_view bytes, const Introducer& in, bool more) {
    std::variant<Sequence, Decoded> scanned = scan_sequence(bytes, in, more, Context::InSs3);
    if (Decoded* d = std::get_if<Decoded>(&scanned)) return std::move(*d);
    const Sequence& ss3 = std::get<Sequence>(scanned);
    std::optional<Params> p = parse_params(ss3.body);
    if (!p || p->count > 2) return invalid(ss3.end);
    unsigned modifier = p->count == 2 ? p->v[1] : p->v[0];
    if (std::optional<KeyEvent> k = letter_form(ss3.final_byte, modifier)) return emit(*k, ss3.end);
    return invalid(ss3.end);
}

// The rest of an over-long sequence that was absorbed: the rest of its body
// and its final byte, all dropped.
Decoded sequence_rest(std::string_view bytes, bool more, Context context) {
    const std::size_t i = body_end(bytes, 0, lowest_body_byte(context));
    if (i == bytes.size()) return more ? absorb_keeping(i, 1, context) : invalid(i);
    return invalid(is_final_byte(bytes[i]) ? i + 1 : i);
}

// While more may follow, a string absorbs what it has up to `keep`, the start
// of a character (see string_content); with nothing before that, it waits.
Decoded string_wait(std::size_t keep) {
    return keep > 0 ? absorbed(keep, Context::InString) : need_more(Wait::Long);
}

// Control string content from `from` on, up to and including its terminator:
// BEL, or ST as ESC \, 0x9C or C2 9C, each only where a character starts (see
// the top). An ESC that starts anything else ends the string and is left.
// What is left after Absorbed starts with a character of the content, never
// with a byte inside one: an unfinished character waits whole, and so does
// the character before a last ESC, which may start ST or whatever follows.
Decoded string_content(std::string_view bytes, std::size_t from, bool more) {
    constexpr std::size_t none = std::string_view::npos;
    std::size_t last = none;  // start of the last character before `j`
    for (std::size_t j = from; j < bytes.size();) {
        const unsigned char b = byte_at(bytes, j);
        if (b == bel || b == c1_st) return emit(ControlStringEvent{}, j + 1);
        if (b == esc) {
            if (j + 1 < bytes.size()) return emit(ControlStringEvent{}, bytes[j + 1] == '\\' ? j + 2 : j);
            if (!more) return emit(ControlStringEvent{}, j);
            return last == none ? need_more(Wait::Long) : string_wait(last);
        }
        const text::Utf8Step step = text::decode_step(bytes.substr(j));
        if (step.result == text::Utf8Step::Result::Incomplete) {
            if (!more) return emit(ControlStringEvent{}, bytes.size());
            return string_wait(j);
        }
        if (step.result == text::Utf8Step::Result::Scalar && step.scalar == c1_st)
            return emit(ControlStringEvent{}, j + step.length);
        last = j;
        j += step.length;
    }
    if (!more) return emit(ControlStringEvent{}, bytes.size());
    return last == none ? need_more(Wait::Long) : string_wait(last);
}

bool is_string_introducer(char c) { return c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X'; }

// "ESC ]" and the other introducers: a string, or the Alt key (see the top).
Decoded decode_string(std::string_view bytes, bool more) {
    const KeyEvent as_key = char_key(static_cast<char32_t>(bytes[1]), mod_alt);
    if (bytes.size() == 2) return more ? need_more() : emit(as_key, 2);
    if (static_cast<unsigned char>(bytes[2]) == esc) {
        if (bytes.size() == 3) return more ? need_more() : emit(as_key, 2);
        return bytes[3] == '\\' ? emit(ControlStringEvent{}, 4) : emit(as_key, 2);
    }
    return string_content(bytes, 2, more);
}

// A C1 control at the start of `bytes`: what its ESC pair starts, or dropped.
Decoded decode_c1(std::string_view bytes, const Introducer& in, bool more) {
    if (in.final_byte == '[') return decode_csi(bytes, in, more);
    if (in.final_byte == 'O') return decode_ss3(bytes, in, more);
    if (is_string_introducer(in.final_byte)) return string_content(bytes, in.length, more);
    return invalid(in.length);
}

// ---- single keys: C0 controls, DEL, ASCII, UTF-8 --------------------------

KeyEvent control_key(unsigned char b) {
    switch (b) {
        case 0x00: return char_key(U' ', mod_ctrl);
        case 0x09: return key(KeyCode::Tab);
        case 0x0D: return key(KeyCode::Enter);
        case 0x1B: return key(KeyCode::Esc);
        case 0x7F: return key(KeyCode::Backspace);
        default: break;
    }
    // 0x01-0x1A are Ctrl+a..z (so 0x08 is Ctrl+h, 0x0A Ctrl+j); 0x1C-0x1F are
    // what Ctrl+4..7 send.
    if (b <= 0x1A) return char_key(static_cast<char32_t>('a' + b - 1), mod_ctrl);
    return char_key(static_cast<char32_t>('4' + b - 0x1C), mod_ctrl);
}

// A character key. A sequence cut off by the end of the bytes waits for the
// rest while more may follow; an invalid one is dropped up to the byte that
// breaks it, which starts afresh.
Decoded decode_utf8(std::string_view bytes, bool more) {
    const text::Utf8Step step = text::decode_step(bytes);
    switch (step.result) {
        case text::Utf8Step::Result::Scalar: return emit(char_key(step.scalar), step.length);
        case text::Utf8Step::Result::Incomplete: return more ? need_more() : invalid(step.length);
        case text::Utf8Step::Result::Invalid: break;
    }
    return invalid(step.length);
}

Decoded decode_single(std::string_view bytes, bool more) {
    const auto b = static_cast<unsigned char>(bytes[0]);
    if (b < 0x20 || b == 0x7F) return emit(control_key(b), 1);
    if (b < 0x80) return emit(char_key(b), 1);
    return decode_utf8(bytes, more);
}

Decoded decode_escape(std::string_view bytes, bool more);

// ESC before a whole CSI or SS3 key is that key with Alt, as terminals that
// send ESC for Alt send it for those keys too: ESC ESC [ B is Alt+Down.
// Before anything else (a mouse report, a control string, another ESC, a
// character) the first ESC is the Esc key on its own and the rest starts
// afresh, so a double Esc is two Esc keys.
Decoded decode_double_escape(std::string_view bytes, bool more) {
    const Decoded esc_key = emit(key(KeyCode::Esc), 1);
    if (bytes.size() == 2) return more ? need_more() : esc_key;
    if (bytes[2] != '[' && bytes[2] != 'O') return esc_key;
    Decoded inner = decode_escape(bytes.substr(1), more);
    if (inner.outcome == Outcome::NeedMore) return inner;
    auto* k = inner.outcome == Outcome::Event ? std::get_if<KeyEvent>(&inner.event) : nullptr;
    if (k == nullptr || k->code == KeyCode::Char) return esc_key;  // Char: "ESC [" or "ESC O" settled
    k->modifiers |= mod_alt;
    ++inner.used;
    return inner;
}

// ESC alone is the Esc key; ESC before a single key is that key with Alt.
Decoded decode_escape(std::string_view bytes, bool more) {
    if (bytes.size() == 1) return more ? need_more() : emit(key(KeyCode::Esc), 1);
    const auto b = static_cast<unsigned char>(bytes[1]);
    const Introducer pair{static_cast<char>(b), 2, true};
    if (b == '[') return decode_csi(bytes, pair, more);
    if (b == 'O') return decode_ss3(bytes, pair, more);
    if (is_string_introducer(static_cast<char>(b))) return decode_string(bytes, more);
    if (b == esc) return decode_double_escape(bytes, more);
    // Before a C1 control, as before a sequence that is no key, ESC is Esc.
    if (c1_introducer(bytes.substr(1))) return emit(key(KeyCode::Esc), 1);
    Decoded inner = decode_single(bytes.substr(1), more);
    if (inner.outcome == Outcome::NeedMore) return inner;
    if (inner.outcome == Outcome::Invalid) return invalid(inner.used + 1);
    std::get<KeyEvent>(inner.event).modifiers |= mod_alt;
    ++inner.used;
    return inner;
}

}  // namespace

Decoded decode(std::string_view bytes, bool more_may_follow, Context context) {
    if (bytes.empty()) return need_more();  // nothing to decode, nothing consumed
    switch (context) {
        case Context::Ground: break;
        case Context::InString: return string_content(bytes, 0, more_may_follow);
        case Context::InCsi:
        case Context::InSs3: return sequence_rest(bytes, more_may_follow, context);
    }
    if (static_cast<unsigned char>(bytes[0]) == esc) return decode_escape(bytes, more_may_follow);
    if (std::optional<Introducer> in = c1_introducer(bytes)) return decode_c1(bytes, *in, more_may_follow);
    return decode_single(bytes, more_may_follow);
}

}  // namespace halvorn::term
