#include "term/input_decoder.hpp"
#include "term/input_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/param_name.hpp"

namespace halvorn::term {

// Readable failure output.
void PrintTo(const KeyEvent& k, std::ostream* os) {
    *os << "Key{code=" << int(k.code) << " ch=U+" << std::hex << std::uint32_t(k.ch) << std::dec
        << " f=" << int(k.f_number) << " mods=" << int(k.modifiers) << "}";
}
void PrintTo(const MouseEvent& m, std::ostream* os) {
    *os << "Mouse{kind=" << int(m.kind) << " button=" << int(m.button) << " col=" << m.column
        << " row=" << m.row << " mods=" << int(m.modifiers) << "}";
}
void PrintTo(const FocusEvent& f, std::ostream* os) { *os << "Focus{" << f.gained << "}"; }
void PrintTo(const PasteEvent& p, std::ostream* os) { *os << "Paste{" << ::testing::PrintToString(p.text) << "}"; }
void PrintTo(const ResizeEvent&, std::ostream* os) { *os << "Resize"; }
void PrintTo(const ControlStringEvent&, std::ostream* os) { *os << "ControlString"; }

namespace {

using namespace std::string_literals;

KeyEvent key(KeyCode code, std::uint8_t mods = mod_none) {
    KeyEvent k;
    k.code = code;
    k.modifiers = mods;
    return k;
}
KeyEvent ch(char32_t c, std::uint8_t mods = mod_none) {
    KeyEvent k = key(KeyCode::Char, mods);
    k.ch = c;
    return k;
}
KeyEvent fk(int n, std::uint8_t mods = mod_none) {
    KeyEvent k = key(KeyCode::F, mods);
    k.f_number = static_cast<std::uint8_t>(n);
    return k;
}
MouseEvent mouse(MouseKind kind, MouseButton button, std::uint16_t col, std::uint16_t row,
                 std::uint8_t mods = mod_none) {
    return MouseEvent{kind, button, col, row, mods};
}

constexpr std::uint8_t shift = mod_shift, alt = mod_alt, ctrl = mod_ctrl, super = mod_super;

struct Fed {
    std::vector<Event> events;
    int drops = 0;
    std::size_t length = 0;  // bytes the items took
};

// Takes every item the queue has decided: events, and drops counted.
void take(InputQueue& queue, Fed& run) {
    while (std::optional<InputQueue::Item> item = queue.next()) {
        EXPECT_GE(item->length, 1u);
        run.length += item->length;
        if (item->dropped) {
            ++run.drops;
        } else {
            run.events.push_back(item->event);
        }
    }
}

// Feeds the reads one after another through the queue the reader uses:
// after each read, take what is decided; after the last, settle what is held
// as the reader does once its wait runs out, until nothing is held. Every
// settling must decide something, and the items must take every byte read,
// none twice: nothing is lost to an absorbed string and nothing overreaches.
Fed feed(const std::vector<std::string>& reads) {
    Fed run;
    InputQueue queue;
    std::size_t total = 0;
    for (const std::string& read : reads) {
        queue.append(read);
        total += read.size();
        take(queue, run);
    }
    const auto now = InputQueue::Clock::now();
    while (queue.wait(now)) {
        const std::size_t held = queue.held();
        queue.settle();
        take(queue, run);
        if (queue.held() >= held) {
            ADD_FAILURE() << "settling decided nothing of " << held << " bytes";
            break;
        }
    }
    EXPECT_EQ(run.length, total) << ::testing::PrintToString(reads);
    return run;
}

std::vector<std::string> bytewise(std::string_view s) {
    std::vector<std::string> reads;
    for (char c : s) reads.emplace_back(1, c);
    return reads;
}

struct Case {
    const char* name;
    std::string bytes;
    Event expected;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // cursor keys, CSI and SS3 form, modifiers as 1;m with bitmask m-1
        {"csi up", "\x1b[A", key(KeyCode::Up)},
        {"csi down", "\x1b[B", key(KeyCode::Down)},
        {"csi right", "\x1b[C", key(KeyCode::Right)},
        {"csi left", "\x1b[D", key(KeyCode::Left)},
        {"ss3 up", "\x1bOA", key(KeyCode::Up)},
        {"ss3 down", "\x1bOB", key(KeyCode::Down)},
        {"ss3 right", "\x1bOC", key(KeyCode::Right)},
        {"ss3 left", "\x1bOD", key(KeyCode::Left)},
        {"shift down", "\x1b[1;2B", key(KeyCode::Down, shift)},
        {"alt right", "\x1b[1;3C", key(KeyCode::Right, alt)},
        {"ctrl up", "\x1b[1;5A", key(KeyCode::Up, ctrl)},
        {"super left", "\x1b[1;9D", key(KeyCode::Left, super)},
        {"shift alt ctrl up", "\x1b[1;8A", key(KeyCode::Up, shift | alt | ctrl)},
        {"all modifiers", "\x1b[1;16A", key(KeyCode::Up, shift | alt | ctrl | super)},
        {"caps lock bit ignored", "\x1b[1;69A", key(KeyCode::Up, ctrl)},
        {"ss3 old modifier form", "\x1bO5P", fk(1, ctrl)},
        // Home/End in all their forms
        {"csi home", "\x1b[H", key(KeyCode::Home)},
        {"csi end", "\x1b[F", key(KeyCode::End)},
        {"ss3 home", "\x1bOH", key(KeyCode::Home)},
        {"ss3 end", "\x1bOF", key(KeyCode::End)},
        {"ctrl home", "\x1b[1;5H", key(KeyCode::Home, ctrl)},
        {"shift end", "\x1b[1;2F", key(KeyCode::End, shift)},
        {"home 1~", "\x1b[1~", key(KeyCode::Home)},
        {"home 7~", "\x1b[7~", key(KeyCode::Home)},
        {"end 4~", "\x1b[4~", key(KeyCode::End)},
        {"end 8~", "\x1b[8~", key(KeyCode::End)},
        // editing keys
        {"insert", "\x1b[2~", key(KeyCode::Insert)},
        {"delete", "\x1b[3~", key(KeyCode::Delete)},
        {"ctrl delete", "\x1b[3;5~", key(KeyCode::Delete, ctrl)},
        {"page up", "\x1b[5~", key(KeyCode::PageUp)},
        {"page down", "\x1b[6~", key(KeyCode::PageDown)},
        {"alt page down", "\x1b[6;3~", key(KeyCode::PageDown, alt)},
        {"backtab", "\x1b[Z", key(KeyCode::BackTab)},
        // function keys
        {"ss3 f1", "\x1bOP", fk(1)},
        {"ss3 f2", "\x1bOQ", fk(2)},
        {"ss3 f3", "\x1bOR", fk(3)},
        {"ss3 f4", "\x1bOS", fk(4)},
        {"ctrl f1", "\x1b[1;5P", fk(1, ctrl)},
        {"shift f4", "\x1b[1;2S", fk(4, shift)},
        {"f1 11~", "\x1b[11~", fk(1)},
        {"f2 12~", "\x1b[12~", fk(2)},
        {"f3 13~", "\x1b[13~", fk(3)},
        {"f4 14~", "\x1b[14~", fk(4)},
        {"f5", "\x1b[15~", fk(5)},
        {"f6", "\x1b[17~", fk(6)},
        {"f7", "\x1b[18~", fk(7)},
        {"f8", "\x1b[19~", fk(8)},
        {"f9", "\x1b[20~", fk(9)},
        {"f10", "\x1b[21~", fk(10)},
        {"f11", "\x1b[23~", fk(11)},
        {"f12", "\x1b[24~", fk(12)},
        {"ctrl f12", "\x1b[24;5~", fk(12, ctrl)},
        {"linux console f1", "\x1b[[A", fk(1)},
        {"linux console f5", "\x1b[[E", fk(5)},
        // C0 controls as Ctrl+letter, with the named exceptions
        {"ctrl a", "\x01", ch('a', ctrl)},
        {"ctrl b", "\x02", ch('b', ctrl)},
        {"ctrl c", "\x03", ch('c', ctrl)},
        {"ctrl h", "\x08", ch('h', ctrl)},
        {"ctrl j", "\x0a", ch('j', ctrl)},
        {"ctrl q", "\x11", ch('q', ctrl)},
        {"ctrl z", "\x1a", ch('z', ctrl)},
        {"ctrl space", "\0"s, ch(' ', ctrl)},
        {"ctrl 4", "\x1c", ch('4', ctrl)},
        {"ctrl 7", "\x1f", ch('7', ctrl)},
        {"tab", "\x09", key(KeyCode::Tab)},
        {"enter", "\x0d", key(KeyCode::Enter)},
        {"backspace", "\x7f", key(KeyCode::Backspace)},
        // ESC before a key adds Alt
        {"alt q", "\x1bq", ch('q', alt)},
        {"alt shift Q", "\x1bQ", ch('Q', alt)},
        {"ctrl alt q", "\x1b\x11", ch('q', ctrl | alt)},
        {"ctrl alt space", "\x1b\0"s, ch(' ', ctrl | alt)},
        {"alt umlaut", "\x1b\xc3\xa4", ch(U'\u00e4', alt)},
        {"alt backspace", "\x1b\x7f", key(KeyCode::Backspace, alt)},
        {"alt enter", "\x1b\x0d", key(KeyCode::Enter, alt)},
        {"alt tab", "\x1b\x09", key(KeyCode::Tab, alt)},
        // ESC before a whole CSI or SS3 key: that key with Alt, one event
        {"esc csi down", "\x1b\x1b[B", key(KeyCode::Down, alt)},
        {"esc ss3 up", "\x1b\x1bOA", key(KeyCode::Up, alt)},
        {"esc ctrl up", "\x1b\x1b[1;5A", key(KeyCode::Up, ctrl | alt)},
        {"esc alt right", "\x1b\x1b[1;3C", key(KeyCode::Right, alt)},
        {"esc page down", "\x1b\x1b[6~", key(KeyCode::PageDown, alt)},
        {"esc ss3 f1", "\x1b\x1bOP", fk(1, alt)},
        // control strings: one event, whatever they hold
        {"osc colour reply", "\x1b]11;rgb:1e1e/1e1e/2e2e\x07", ControlStringEvent{}},
        {"osc ended by st", "\x1b]11;rgb:1e1e/1e1e/2e2e\x1b\\", ControlStringEvent{}},
        {"pm", "\x1b^x q\x1b\\", ControlStringEvent{}},
        {"dcs tmux version", "\x1bP>|tmux 3.3a\x1b\\", ControlStringEvent{}},
        {"apc", "\x1b_Gi=31;OK\x1b\\", ControlStringEvent{}},
        {"sos", "\x1bXb q\x07", ControlStringEvent{}},
        {"empty osc bel", "\x1b]\x07", ControlStringEvent{}},
        {"empty osc st", "\x1b]\x1b\\", ControlStringEvent{}},
        {"osc with utf8 and controls", "\x1b]2;Gr\xc3\xbc\xc3\x9f" "e\r\n\x9b\x07", ControlStringEvent{}},
        {"osc with a backslash", "\x1b]2;a\\b\x07", ControlStringEvent{}},
        // text
        {"ascii", "a", ch('a')},
        {"shift not inferred", "A", ch('A')},
        {"space", " ", ch(' ')},
        {"tilde", "~", ch('~')},
        {"bracket", "[", ch('[')},
        {"two byte utf8", "\xc3\xa4", ch(U'\u00e4')},
        {"three byte utf8", "\xe2\x82\xac", ch(U'\u20ac')},
        {"four byte utf8", "\xf0\x9f\x98\x80", ch(U'\U0001F600')},
        {"last before surrogates", "\xed\x9f\xbf", ch(U'\ud7ff')},
        {"first after surrogates", "\xee\x80\x80", ch(U'\ue000')},
        {"highest scalar", "\xf4\x8f\xbf\xbf", ch(U'\U0010FFFF')},
        // SGR mouse: ESC [ < b ; x ; y M|m
        {"sgr left press origin", "\x1b[<0;1;1M", mouse(MouseKind::Down, MouseButton::Left, 0, 0)},
        {"sgr middle press", "\x1b[<1;2;3M", mouse(MouseKind::Down, MouseButton::Middle, 1, 2)},
        {"sgr right press", "\x1b[<2;10;5M", mouse(MouseKind::Down, MouseButton::Right, 9, 4)},
        {"sgr left release", "\x1b[<0;10;5m", mouse(MouseKind::Up, MouseButton::Left, 9, 4)},
        {"sgr right release", "\x1b[<2;10;5m", mouse(MouseKind::Up, MouseButton::Right, 9, 4)},
        {"sgr drag", "\x1b[<32;5;6M", mouse(MouseKind::Drag, MouseButton::Left, 4, 5)},
        {"sgr right drag", "\x1b[<34;5;6M", mouse(MouseKind::Drag, MouseButton::Right, 4, 5)},
        {"sgr moved", "\x1b[<35;5;6M", mouse(MouseKind::Moved, MouseButton::None, 4, 5)},
        {"sgr wheel up", "\x1b[<64;7;8M", mouse(MouseKind::ScrollUp, MouseButton::None, 6, 7)},
        {"sgr wheel down", "\x1b[<65;7;8M", mouse(MouseKind::ScrollDown, MouseButton::None, 6, 7)},
        {"sgr wheel left", "\x1b[<66;7;8M", mouse(MouseKind::ScrollLeft, MouseButton::None, 6, 7)},
        {"sgr wheel right", "\x1b[<67;7;8M", mouse(MouseKind::ScrollRight, MouseButton::None, 6, 7)},
        {"sgr shift", "\x1b[<4;1;1M", mouse(MouseKind::Down, MouseButton::Left, 0, 0, shift)},
        {"sgr alt", "\x1b[<8;1;1M", mouse(MouseKind::Down, MouseButton::Left, 0, 0, alt)},
        {"sgr ctrl", "\x1b[<16;1;1M", mouse(MouseKind::Down, MouseButton::Left, 0, 0, ctrl)},
        {"sgr ctrl wheel", "\x1b[<80;3;3M", mouse(MouseKind::ScrollUp, MouseButton::None, 2, 2, ctrl)},
        {"sgr zero coordinates saturate", "\x1b[<0;0;0M", mouse(MouseKind::Down, MouseButton::Left, 0, 0)},
        {"sgr wide screen", "\x1b[<0;300;250M", mouse(MouseKind::Down, MouseButton::Left, 299, 249)},
        // urxvt mouse: ESC [ b+32 ; x ; y M
        {"urxvt press", "\x1b[32;10;5M", mouse(MouseKind::Down, MouseButton::Left, 9, 4)},
        {"urxvt release", "\x1b[35;10;5M", mouse(MouseKind::Up, MouseButton::None, 9, 4)},
        {"urxvt wheel up", "\x1b[96;2;3M", mouse(MouseKind::ScrollUp, MouseButton::None, 1, 2)},
        {"urxvt moved", "\x1b[67;2;3M", mouse(MouseKind::Moved, MouseButton::None, 1, 2)},
        {"urxvt ctrl right", "\x1b[50;1;1M", mouse(MouseKind::Down, MouseButton::Right, 0, 0, ctrl)},
        // legacy mouse: ESC [ M and three raw bytes, each value + 32
        {"legacy press", "\x1b[M !!", mouse(MouseKind::Down, MouseButton::Left, 0, 0)},
        {"legacy release", "\x1b[M#*%", mouse(MouseKind::Up, MouseButton::None, 9, 4)},
        {"legacy wheel down", "\x1b[Ma!!", mouse(MouseKind::ScrollDown, MouseButton::None, 0, 0)},
        {"legacy drag", "\x1b[M@!!", mouse(MouseKind::Drag, MouseButton::Left, 0, 0)},
        {"legacy moved", "\x1b[MC!!", mouse(MouseKind::Moved, MouseButton::None, 0, 0)},
        {"legacy ctrl", "\x1b[M0!!", mouse(MouseKind::Down, MouseButton::Left, 0, 0, ctrl)},
        {"legacy high bytes", "\x1b[M \x80\xff", mouse(MouseKind::Down, MouseButton::Left, 95, 222)},
        {"legacy zero coordinates saturate", "\x1b[M   ", mouse(MouseKind::Down, MouseButton::Left, 0, 0)},
        {"legacy coordinate looks like esc", "\x1b[M \x1b[", mouse(MouseKind::Down, MouseButton::Left, 0, 58)},
        // focus
        {"focus in", "\x1b[I", FocusEvent{true}},
        {"focus out", "\x1b[O", FocusEvent{false}},
        // bracketed paste keeps its bytes verbatim, escape sequences included
        {"paste", "\x1b[200~hello\x1b[201~", PasteEvent{"hello"}},
        {"empty paste", "\x1b[200~\x1b[201~", PasteEvent{""}},
        {"paste with controls", "\x1b[200~a\rb\x1b[Ac\xc3\xa4\x1b\x1b[201~", PasteEvent{"a\rb\x1b[Ac\xc3\xa4\x1b"}},
        {"paste with near end marker", "\x1b[200~x\x1b[20y\x1b[201x\x1b[201~", PasteEvent{"x\x1b[20y\x1b[201x"}},
        {"paste of a nul", "\x1b[200~\0\x1b[201~"s, PasteEvent{"\0"s}},
        // the C1 forms, raw (8-bit) and UTF-8 encoded, start what their ESC pairs start
        {"8-bit csi down", "\x9b" "B", key(KeyCode::Down)},
        {"utf8 c1 csi down", "\xc2\x9b" "B", key(KeyCode::Down)},
        {"8-bit csi ctrl up", "\x9b" "1;5A", key(KeyCode::Up, ctrl)},
        {"8-bit ss3 up", "\x8f" "A", key(KeyCode::Up)},
        {"utf8 c1 ss3 f1", "\xc2\x8f" "P", fk(1)},
        {"8-bit sgr mouse", "\x9b<0;1;1M", mouse(MouseKind::Down, MouseButton::Left, 0, 0)},
        {"8-bit legacy mouse", "\x9bM bq", mouse(MouseKind::Down, MouseButton::Left, 65, 80)},
        {"utf8 c1 legacy mouse", "\xc2\x9bM bq", mouse(MouseKind::Down, MouseButton::Left, 65, 80)},
        {"8-bit osc colour reply", "\x9d" "11;rgb:1e1e/1e1e/2e2e\x9c", ControlStringEvent{}},
        {"utf8 c1 osc colour reply", "\xc2\x9d" "11;rgb:1e1e/1e1e/2e2e\xc2\x9c", ControlStringEvent{}},
        {"8-bit dcs xtgettcap", "\x90" "1+r6b6273=5e3f\x9c", ControlStringEvent{}},
        {"utf8 c1 dcs", "\xc2\x90" ">|tmux 3.3a\xc2\x9c", ControlStringEvent{}},
        {"8-bit apc", "\x9f" "Gi=31;OK\x9c", ControlStringEvent{}},
        {"8-bit pm", "\x9e" "x q\x9c", ControlStringEvent{}},
        {"utf8 c1 sos", "\xc2\x98" "b q\xc2\x9c", ControlStringEvent{}},
        {"empty 8-bit osc", "\x9d\x9c", ControlStringEvent{}},
        {"8-bit osc ended by bel", "\x9d" "0;b q\x07", ControlStringEvent{}},
        {"8-bit osc ended by esc st", "\x9d" "0;b q\x1b\\", ControlStringEvent{}},
        {"esc osc ended by 8-bit st", "\x1b]0;b q\x9c", ControlStringEvent{}},
        {"esc osc ended by utf8 st", "\x1b]0;b q\xc2\x9c", ControlStringEvent{}},
        // 0x9C inside a character is content, whatever ends the string
        {"osc title with U umlaut", "\x1b]2;\xc3\x9c" "ber b q\x07", ControlStringEvent{}},
        {"8-bit osc with U umlaut last", "\x9d" "2;\xc3\x9c\x9c", ControlStringEvent{}},
        {"osc with 9c in a four byte character", "\x1b]2;\xf0\x9f\x98\x9c" "b\x1b\\", ControlStringEvent{}},
        {"osc with 9c after a cut-off lead", "\x1b]2;\xe2\x9c" "b q\x07", ControlStringEvent{}},
        {"osc holding other c1 controls", "\x1b]2;\x9b" "b\xc2\x9d" "q\x9d\x07", ControlStringEvent{}},
    };
    return table;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DecodeCase : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeCase, WholeBuffer) {
    Fed run = feed({GetParam().bytes});
    EXPECT_EQ(run.drops, 0);
    EXPECT_EQ(run.events, std::vector<Event>{GetParam().expected});
}

TEST_P(DecodeCase, OneByteAtATime) {
    Fed run = feed(bytewise(GetParam().bytes));
    EXPECT_EQ(run.drops, 0);
    EXPECT_EQ(run.events, std::vector<Event>{GetParam().expected});
}

TEST_P(DecodeCase, FollowedByAKey) {
    Fed run = feed({GetParam().bytes + "x"});
    EXPECT_EQ(run.drops, 0);
    EXPECT_EQ(run.events, (std::vector<Event>{GetParam().expected, ch('x')}));
}

// An impatient reader may settle any prefix: that must still make progress.
TEST_P(DecodeCase, EveryPrefixSettles) {
    const std::string& bytes = GetParam().bytes;
    for (std::size_t n = 1; n < bytes.size(); ++n) {
        Decoded d = decode(std::string_view(bytes).substr(0, n), false);
        EXPECT_NE(d.outcome, Outcome::NeedMore) << "prefix " << n;
        EXPECT_GE(d.used, 1u) << "prefix " << n;
        EXPECT_LE(d.used, n) << "prefix " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeCase, ::testing::ValuesIn(cases()), halvorn::testing::SanitizedNameField{});

// ---- several events across arbitrary reads ---------------------------------

TEST(DecodeSplit, SequencesCutAtReadBoundaries) {
    struct Split {
        std::vector<std::string> reads;
        std::vector<Event> expected;
    };
    const std::vector<Split> splits = {
        {{"\x1b[A\x1b[", "B"}, {key(KeyCode::Up), key(KeyCode::Down)}},
        {{"\x1b[<0;1", "2;7M"}, {mouse(MouseKind::Down, MouseButton::Left, 11, 6)}},
        {{"\x1b[M", " ", "!!"}, {mouse(MouseKind::Down, MouseButton::Left, 0, 0)}},
        {{"ab\xe2", "\x82\xac"}, {ch('a'), ch('b'), ch(U'\u20ac')}},
        {{"\x1b[200~ab\x1b[2", "01~x"}, {PasteEvent{"ab"}, ch('x')}},
        {{"\x1b[20", "0~a", "b\x1b", "[201~"}, {PasteEvent{"ab"}}},
        {{"\x1b", "q"}, {ch('q', alt)}},
        {{"\x1b", "\x1b", "[A"}, {key(KeyCode::Up, alt)}},
        {{"\x1b\x1b"}, {key(KeyCode::Esc), key(KeyCode::Esc)}},
        {{"\x1b\x1b[<0;1;1M"}, {key(KeyCode::Esc), mouse(MouseKind::Down, MouseButton::Left, 0, 0)}},
        {{"\x1b\x1b]0;t\x07x"}, {key(KeyCode::Esc), ControlStringEvent{}, ch('x')}},
        {{"\x1b\x1b\x1b[B"}, {key(KeyCode::Esc), key(KeyCode::Down, alt)}},
        {{"\x1b]11;rgb:1e", "1e/1e1e/2e2e\x1b", "\\q"}, {ControlStringEvent{}, ch('q')}},
        {{"\x1bP>|tmux 3", ".3a", "\x1b", "\\", " "}, {ControlStringEvent{}, ch(' ')}},
        // an ESC that does not start ST ends the string and starts afresh
        {{"\x1b]0;a\x1b[A"}, {ControlStringEvent{}, key(KeyCode::Up)}},
        {{"\x1b]0;a\x1b", "q"}, {ControlStringEvent{}, ch('q', alt)}},
        // an introducer right before another sequence is the Alt key
        {{"\x1b]\x1b[A"}, {ch(']', alt), key(KeyCode::Up)}},
        {{"\x1b^", "\x1bq"}, {ch('^', alt), ch('q', alt)}},
        // ESC before a C1 control is the Esc key; the control starts afresh
        {{"\x1b\x9d" "0;b\x9c" "q"}, {key(KeyCode::Esc), ControlStringEvent{}, ch('q')}},
        {{"\x1b", "\x9b" "B"}, {key(KeyCode::Esc), key(KeyCode::Down)}},
        {{"\x1b\xc2", "\x9b" "B"}, {key(KeyCode::Esc), key(KeyCode::Down)}},
        // a character holding 0x9C cut at a read boundary stays content
        {{"\x9d" "2;\xc3", "\x9c", "x\x9c", "q"}, {ControlStringEvent{}, ch('q')}},
        {{"\x1b]2;\xf0\x9f", "\x98\x9c", "b\x1b", "\\q"}, {ControlStringEvent{}, ch('q')}},
        {{"\x9d" "0;b", "\xc2", "\x9c" "q"}, {ControlStringEvent{}, ch('q')}},
        {{"\x1b[1;5A\x1b[<64;3;3M\x1b[I\r"},
         {key(KeyCode::Up, ctrl), mouse(MouseKind::ScrollUp, MouseButton::None, 2, 2), FocusEvent{true},
          key(KeyCode::Enter)}},
    };
    for (const Split& s : splits) {
        Fed run = feed(s.reads);
        EXPECT_EQ(run.drops, 0) << ::testing::PrintToString(s.reads);
        EXPECT_EQ(run.events, s.expected) << ::testing::PrintToString(s.reads);
    }
}

// ---- settling when nothing more will come -----------------------------------

TEST(DecodeSettle, LoneEscWaitsThenIsEsc) {
    EXPECT_EQ(decode("\x1b", true).outcome, Outcome::NeedMore);
    Decoded d = decode("\x1b", false);
    ASSERT_EQ(d.outcome, Outcome::Event);
    EXPECT_EQ(d.used, 1u);
    EXPECT_EQ(d.event, Event{key(KeyCode::Esc)});
}

TEST(DecodeSettle, IntroducersAloneAreAltKeys) {
    for (auto [bytes, expected] : {std::pair{"\x1b[", '['}, std::pair{"\x1bO", 'O'}, std::pair{"\x1b]", ']'},
                                   std::pair{"\x1bP", 'P'}, std::pair{"\x1b_", '_'}, std::pair{"\x1b^", '^'},
                                   std::pair{"\x1bX", 'X'}}) {
        EXPECT_EQ(decode(bytes, true).outcome, Outcome::NeedMore) << bytes;
        Decoded d = decode(bytes, false);
        ASSERT_EQ(d.outcome, Outcome::Event) << bytes;
        EXPECT_EQ(d.used, 2u);
        EXPECT_EQ(d.event, Event{ch(static_cast<char32_t>(expected), alt)});
    }
}

TEST(DecodeSettle, UnfinishedPasteKeepsWhatArrived) {
    for (std::string bytes : {"\x1b[200~abc"s, "\x1b[200~abc\x1b"s, "\x1b[200~abc\x1b[20"s}) {
        EXPECT_EQ(decode(bytes, true).outcome, Outcome::NeedMore);
        Decoded d = decode(bytes, false);
        ASSERT_EQ(d.outcome, Outcome::Event);
        EXPECT_EQ(d.used, bytes.size());
        EXPECT_EQ(d.event, Event{PasteEvent{"abc"}});
    }
}

TEST(DecodeSettle, UnfinishedSequencesAreDroppedWhole) {
    for (std::string bytes : {"\x1b[1;5"s, "\x1b[<0;10;5"s, "\x1b[M !"s, "\x1bO5"s, "\xe2\x82"s, "\x1b\xe2\x82"s}) {
        EXPECT_EQ(decode(bytes, true).outcome, Outcome::NeedMore) << ::testing::PrintToString(bytes);
        Decoded d = decode(bytes, false);
        EXPECT_EQ(d.outcome, Outcome::Invalid) << ::testing::PrintToString(bytes);
        EXPECT_EQ(d.used, bytes.size()) << ::testing::PrintToString(bytes);
    }
}

// A string that never ends is over when the input is (the reader settles it
// after a second of quiet): one event for all it held, never keys.
TEST(DecodeSettle, UnterminatedStringEndsAsOneEvent) {
    for (std::string bytes : {"\x1b]11;rgb:1e1e/1e"s, "\x1bP>|tmux"s, "\x1b^x q\x1b"s, "\x1b]x"s, "\x9d"s,
                              "\x9d" "11;rgb:1e"s, "\xc2\x90>|tmux"s, "\x9d" "2;\xc3"s, "\x9e" "x\x1b"s}) {
        for (const auto& reads : {std::vector<std::string>{bytes}, bytewise(bytes)}) {
            Fed run = feed(reads);
            EXPECT_EQ(run.drops, 0) << ::testing::PrintToString(bytes);
            std::vector<Event> expected{ControlStringEvent{}};
            if (bytes.ends_with('\x1b')) expected.push_back(key(KeyCode::Esc));
            EXPECT_EQ(run.events, expected) << ::testing::PrintToString(bytes);
        }
    }
}

// A byte that breaks a character starts afresh (see text::decode_step), and
// from 0x80 to 0x9F it is a C1 control: after a Latin-1 o with circumflex
// (F4) typed on an 8-bit terminal, its reply is still a reply. Before a C1
// control, ESC is Esc.
TEST(DecodeC1, ControlAfterABrokenCharacterStartsAfresh) {
    struct Row {
        std::string bytes;
        std::vector<Event> expected;
        int drops;
    };
    const Row rows[] = {
        {"\xf4\x90" "b q\x9c" "q", {ControlStringEvent{}, ch('q')}, 1},
        {"\xe0\x9b" "B", {key(KeyCode::Down)}, 1},
        {"\xc3\x9d", {ch(U'\u00dd')}, 0},  // that same byte continuing a character
        {"\x1b\x80" "q", {key(KeyCode::Esc), ch('q')}, 1},
        {"\x1b\xc2\x9c" "q", {key(KeyCode::Esc), ch('q')}, 1},
    };
    for (const Row& row : rows) {
        for (const auto& reads : {std::vector<std::string>{row.bytes}, bytewise(row.bytes)}) {
            Fed run = feed(reads);
            EXPECT_EQ(run.events, row.expected) << ::testing::PrintToString(row.bytes);
            EXPECT_EQ(run.drops, row.drops) << ::testing::PrintToString(row.bytes);
        }
    }
}

// ---- how long a held sequence may wait ------------------------------------------

// The wait asked for once `reads` have arrived and nothing is decided.
std::optional<std::chrono::milliseconds> wait_for(const std::vector<std::string>& reads) {
    InputQueue queue;
    for (const std::string& read : reads) {
        queue.append(read);
        if (std::optional<InputQueue::Item> item = queue.next())
            ADD_FAILURE() << "decided after " << ::testing::PrintToString(read);
    }
    return queue.wait(InputQueue::Clock::now());
}

// A key's sequence is settled after a short pause, since a person may have
// typed its start (Esc, Alt+[). What no person types waits long: a control
// string with content or a C1 introducer, and the raw bytes of a legacy
// mouse report, which may be anything.
TEST(InputQueueWait, OnlyWhatNoPersonTypesWaitsLong) {
    constexpr std::optional<std::chrono::milliseconds> brief = InputQueue::brief_wait, long_wait = InputQueue::long_wait;
    const std::pair<std::string, std::optional<std::chrono::milliseconds>> rows[] = {
        {"\x1b", brief},
        {"\x1b[", brief},
        {"\x1bO", brief},
        {"\x1b]", brief},
        {"\x1bP", brief},
        {"\x1b]\x1b", brief},
        {"\x1b\x1b", brief},
        {"\x1b[1;5", brief},
        {"\x1b[<0;1", brief},
        {"\x1b[" + std::string(70, '0'), brief},
        {"\x1b[200~ab", brief},
        {"\xe2\x82", brief},
        {"\xc2", brief},
        {"\x9b" "1;", brief},
        {"\x1b[M", long_wait},
        {"\x1b[M ", long_wait},
        {"\x1b[M b", long_wait},
        {"\x9bM", long_wait},
        {"\xc2\x9bM b", long_wait},
        {"\x1b]x", long_wait},
        {"\x1b]11;rgb:1e", long_wait},
        {"\x1bP>|tmux", long_wait},
        {"\x1b]0;a\x1b", long_wait},
        {"\x1b]2;\xc3", long_wait},
        {"\x9d", long_wait},
        {"\xc2\x9d", long_wait},
        {"\x9d" "11;", long_wait},
        {"\x9d\x1b", long_wait},
    };
    for (const auto& [bytes, wait] : rows) {
        EXPECT_EQ(wait_for({bytes}), wait) << ::testing::PrintToString(bytes);
        EXPECT_EQ(wait_for(bytewise(bytes)), wait) << ::testing::PrintToString(bytes) << " byte by byte";
    }
}

// The reader's clock, simulated: each read arrives at its time; while the
// queue holds an incomplete item the reader waits as long as the queue says,
// and settles when nothing came within that wait. Events carry the time they
// were decided, in milliseconds from the first read.
struct Timed {
    int at_ms;
    std::string bytes;
};
struct TimedEvent {
    int at_ms;
    Event event;
    friend bool operator==(const TimedEvent&, const TimedEvent&) = default;
};
void PrintTo(const TimedEvent& e, std::ostream* os) { *os << e.at_ms << " ms: " << ::testing::PrintToString(e.event); }

std::vector<TimedEvent> read_at(const std::vector<Timed>& reads) {
    using std::chrono::milliseconds;
    const InputQueue::Clock::time_point start{};
    InputQueue::Clock::time_point now = start;
    InputQueue queue;
    std::vector<TimedEvent> events;
    const auto take = [&] {
        while (std::optional<Event> e = queue.next_event())
            events.push_back({static_cast<int>(std::chrono::duration_cast<milliseconds>(now - start).count()), *e});
    };
    const auto settle_until = [&](std::optional<InputQueue::Clock::time_point> next_read) {
        while (std::optional<milliseconds> wait = queue.wait(now)) {
            if (next_read && now + *wait >= *next_read) return;  // it comes within the wait
            now += *wait;
            queue.settle();
            take();
        }
    };
    for (const Timed& read : reads) {
        const auto arrives = start + milliseconds(read.at_ms);
        settle_until(arrives);
        now = arrives;
        queue.append(read.bytes);
        take();
    }
    settle_until(std::nullopt);
    return events;
}

// `bytes` in pieces of `size` bytes, `every_ms` apart, the first at `from_ms`.
std::vector<Timed> in_pieces(std::string_view bytes, std::size_t size, int every_ms, int from_ms = 0) {
    std::vector<Timed> reads;
    for (std::size_t at = 0; at < bytes.size(); at += size)
        reads.push_back({from_ms + static_cast<int>(reads.size()) * every_ms, std::string(bytes.substr(at, size))});
    return reads;
}

std::string repeated(std::string_view part, std::size_t at_least) {
    std::string s;
    while (s.size() < at_least) s += part;
    return s;
}

// A long wait lasts a second from its first wait, and beyond that for as
// long as the bytes keep coming with pauses of no more than the stream gap;
// a pause longer than that does not renew it. Brief waits are counted afresh
// at each wait.
TEST(InputQueueWait, WhenHeldBytesAreSettled) {
    struct Row {
        const char* name;
        std::vector<Timed> reads;
        std::vector<TimedEvent> expected;
    };
    // A reply streaming in pieces, then "q" `after_ms` after its last piece.
    const auto streamed = [](const char* name, const std::string& reply, std::size_t size, int every_ms,
                             int after_ms) {
        Row row{name, in_pieces(reply, size, every_ms), {}};
        const int last = row.reads.back().at_ms;
        row.reads.push_back({last + after_ms, "q"});
        row.expected = {{last, ControlStringEvent{}}, {last + after_ms, ch('q')}};
        return row;
    };
    const std::string osc11 = "\x1b]11;" + repeated("rgb:1e1e/1e1e/2e2e b ", 200) + "\x07";
    const std::string osc52 = "\x1b]52;c;" + repeated("YiBxIGIgcQ+/", 8192) + "\x07";
    std::vector<Timed> stalled = in_pieces("\x1b]52;c;" + repeated("YiBxIGIgcQ+/", 200), 18, 250);
    const int stall = stalled.back().at_ms;
    stalled.push_back({stall + 1000, "q"});
    const Row rows[] = {
        streamed("an OSC 11 reply holding b in 18-byte pieces every 200 ms", osc11, 18, 200, 100),
        streamed("an 8 KiB OSC 52 reply in 512-byte pieces every 100 ms", osc52, 512, 100, 100),
        streamed("an 8 KiB OSC 52 reply in 512-byte pieces every 250 ms", osc52, 512, 250, 250),
        {"a stream that stalls for longer than the gap after its first second ends at the stall",
         stalled,
         {{stall + 350, ControlStringEvent{}}, {stall + 1000, ch('q')}}},
        {"a split reply 5 s after another gets a whole wait of its own",
         {{0, "\x1b]11;rgb:1e"}, {400, "1e/1e1e/2e2e\x07"}, {5000, "\x1b]11;rgb:1e"}, {5400, "1e/1e1e/2e2e b q\x07"}},
         {{400, ControlStringEvent{}}, {5400, ControlStringEvent{}}}},
        {"q typed every 0.6 s after a pasted 8-bit introducer",
         {{0, "\x9d"}, {600, "q"}, {1200, "q"}, {1800, "q"}},
         {{1000, ControlStringEvent{}}, {1200, ch('q')}, {1800, ch('q')}}},
        {"q typed every 0.6 s after a pasted UTF-8 introducer and q",
         {{0, "\xc2\x9dq"}, {600, "q"}, {1200, "q"}},
         {{1000, ControlStringEvent{}}, {1200, ch('q')}}},
        {"keys typed faster than the gap keep a stray string open until the typing pauses",
         {{0, "\x1b]q"}, {300, "q"}, {600, "q"}, {900, "q"}, {1200, "q"}, {2000, "q"}},
         {{1550, ControlStringEvent{}}, {2000, ch('q')}}},
        {"after Esc is settled, ESC [ waits for its own rest",
         {{0, "\x1b\x1b["}, {40, "A"}},
         {{30, key(KeyCode::Esc)}, {40, key(KeyCode::Up)}}},
        {"q typed every 0.6 s after Alt+] q",
         {{0, "\x1b]q"}, {600, "q"}, {1200, "q"}, {1800, "q"}},
         {{1000, ControlStringEvent{}}, {1200, ch('q')}, {1800, ch('q')}}},
        {"a trickle into a string ends at the bound",
         {{0, "\x1b]11;"}, {400, "a"}, {800, "b"}, {1200, "c"}},
         {{1000, ControlStringEvent{}}, {1200, ch('c')}}},
        {"a reply split by the network",
         {{0, "\x1b]11;rgb:1e"}, {400, "1e/1e1e"}, {900, "/2e2e\x07"}, {950, "b"}},
         {{900, ControlStringEvent{}}, {950, ch('b')}}},
        {"an 8-bit introducer alone, its content late",
         {{0, "\x9d"}, {500, "11;rgb:1e1e/1e1e/2e2e\x9c"}},
         {{500, ControlStringEvent{}}}},
        {"a legacy mouse report split on a slow link",
         {{0, "\x1b[M"}, {200, " bq"}},
         {{200, mouse(MouseKind::Down, MouseButton::Left, 65, 80)}}},
        {"a legacy mouse report never finished",
         {{0, "\x1b[M"}, {500, " b"}, {1500, "q"}},
         {{1500, ch('q')}}},
        {"Alt+] alone",
         {{0, "\x1b]"}, {100, "q"}},
         {{30, ch(']', alt)}, {100, ch('q')}}},
        {"Esc, then q after the pause",
         {{0, "\x1b"}, {40, "q"}},
         {{30, key(KeyCode::Esc)}, {40, ch('q')}}},
        {"Alt+q typed as two bytes",
         {{0, "\x1b"}, {20, "q"}},
         {{20, ch('q', alt)}}},
        {"a key sequence trickling in",
         {{0, "\x1b["}, {25, "1"}, {50, ";"}, {75, "5"}, {100, "A"}},
         {{100, key(KeyCode::Up, ctrl)}}},
    };
    for (const Row& row : rows) EXPECT_EQ(read_at(row.reads), row.expected) << row.name;
}

// A control string in any form, short or of 64 KiB, streaming in pieces with
// pauses of 250 ms however long that takes: one event when its terminator
// comes, and the key after it is a key. The pieces cut the content anywhere,
// inside a character and inside the terminator too.
TEST(InputQueueWait, AStringStreamingInAnyFormIsOneEvent) {
    const std::string content = "b q 11;rgb:1e1e/\xc3\x9c" "ber ";
    const char* const terminators[] = {"\x07", "\x1b\\", "\x9c", "\xc2\x9c"};
    struct Stream {
        std::size_t length, piece;
    };
    const Stream streams[] = {{300, 7}, {64 * 1024, 512}};
    for (const char final_byte : std::string_view("]P_^X")) {
        const char c1 = static_cast<char>(final_byte + 0x40);
        for (const std::string& introducer : {"\x1b"s + final_byte, std::string(1, c1), "\xc2"s + c1}) {
            for (const char* terminator : terminators) {
                for (const Stream& stream : streams) {
                    const std::string reply = introducer + repeated(content, stream.length) + terminator;
                    std::vector<Timed> reads = in_pieces(reply, stream.piece, 250);
                    const int last = reads.back().at_ms;
                    reads.push_back({last + 250, "q"});
                    const std::vector<TimedEvent> expected = {{last, ControlStringEvent{}}, {last + 250, ch('q')}};
                    EXPECT_EQ(read_at(reads), expected) << ::testing::PrintToString(introducer + "..." + terminator)
                                                        << " in " << reads.size() - 1 << " pieces";
                }
            }
        }
    }
}

// ---- replies from the terminal never act ---------------------------------------

// What terminals send back to queries (this program's or another's). Followed
// by the keys that act, each must leave exactly those keys: nothing of the
// reply reaches dispatch as a key.
struct Reply {
    const char* name;
    std::string bytes;
    bool control_string;  // one ControlStringEvent; else dropped
};

void PrintTo(const Reply& r, std::ostream* os) { *os << r.name; }

const std::vector<Reply> replies = {
    {"osc background colour bel", "\x1b]11;rgb:1e1e/1e1e/2e2e\x07", true},
    {"osc background colour st", "\x1b]11;rgb:1e1e/1e1e/2e2e\x1b\\", true},
    {"osc palette colour", "\x1b]4;1;rgb:cdcd/0000/0000\x07", true},
    {"pm", "\x1b^x q\x1b\\", true},
    {"dcs tmux version", "\x1bP>|tmux 3.3a\x1b\\", true},
    {"dcs decrqss", "\x1bP1$r0m\x1b\\", true},
    {"dcs xtgettcap", "\x1bP1+r736d6378=1b5b3f31303439\x1b\\", true},
    {"apc kitty graphics", "\x1b_Gi=31;OK\x1b\\", true},
    {"sos", "\x1bXb q\x1b\\", true},
    {"primary device attributes", "\x1b[?64;1c", false},
    {"secondary device attributes", "\x1b[>41;390;0c", false},
    {"cursor position", "\x1b[12;40R", false},
    {"decrpm", "\x1b[?1;2$y", false},
    {"kitty keyboard flags", "\x1b[?1u", false},
    {"8-bit osc background colour", "\x9d" "11;rgb:1e1e/1e1e/2e2e\x9c", true},
    {"utf8 c1 osc background colour", "\xc2\x9d" "11;rgb:1e1e/1e1e/2e2e\xc2\x9c", true},
    {"8-bit dcs xtgettcap", "\x90" "1+r6b6273=5e3f\x9c", true},
    {"utf8 c1 dcs xtgettcap", "\xc2\x90" "1+r6b6273=5e3f\xc2\x9c", true},
    {"8-bit dcs decrqss", "\x90" "1$r0m\x9c", true},
    {"8-bit primary device attributes", "\x9b?64;1c", false},
    {"utf8 c1 primary device attributes", "\xc2\x9b?64;1c", false},
    {"8-bit cursor position", "\x9b" "12;40R", false},
};

class DecodeReply : public ::testing::TestWithParam<Reply> {};

TEST_P(DecodeReply, LeavesOnlyTheKeysAround) {
    const Reply& r = GetParam();
    const std::string bytes = "b" + r.bytes + " q";
    const std::vector<Event> alone =
        r.control_string ? std::vector<Event>{ControlStringEvent{}} : std::vector<Event>{};
    const std::vector<Event> expected =
        r.control_string ? std::vector<Event>{ch('b'), ControlStringEvent{}, ch(' '), ch('q')}
                         : std::vector<Event>{ch('b'), ch(' '), ch('q')};
    for (const auto& reads : {std::vector<std::string>{r.bytes}, bytewise(r.bytes),
                              std::vector<std::string>{bytes}, bytewise(bytes)}) {
        Fed run = feed(reads);
        EXPECT_EQ(run.drops, r.control_string ? 0 : 1);
        if (reads.front().starts_with("b")) {
            EXPECT_EQ(run.events, expected);
        } else {
            EXPECT_EQ(run.events, alone);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeReply, ::testing::ValuesIn(replies), halvorn::testing::SanitizedNameField{});

// An endless string or parameter run, arriving in reads the way a reader
// gets them: each read is absorbed but for a byte or two, none of it becomes
// an event, and the terminator then ends it as one. The queue's own room for
// bytes stays within a read or two however long the run goes on.
TEST(DecodeBounded, EndlessInputIsDiscardedAsItStreams) {
    struct Endless {
        const char* name;
        std::string start, filler, end;
        std::vector<Event> expected;  // from `end` and a following "q"
    };
    const Endless cases[] = {
        {"osc", "\x1b]11;", "rgb:1e1e/", "\x07", {ControlStringEvent{}, ch('q')}},
        {"dcs", "\x1bP", "ab q;", "\x1b\\", {ControlStringEvent{}, ch('q')}},
        {"8-bit apc", "\x9f", "Gi=31;", "\x9c", {ControlStringEvent{}, ch('q')}},
        {"utf8 sos", "\xc2\x98", "b q \xc3\x9c", "\xc2\x9c", {ControlStringEvent{}, ch('q')}},
        {"csi parameters", "\x1b[", "1;2;", "A", {ch('q')}},
        {"csi intermediates", "\x1b[1", " !", "q", {ch('q')}},
        {"ss3 parameters", "\x1bO", "5;", "P", {ch('q')}},
    };
    constexpr std::size_t read_size = 4096;
    constexpr std::size_t reads = 256;  // a megabyte
    for (const Endless& c : cases) {
        std::string stream = c.start;
        while (stream.size() < read_size * reads) stream += c.filler;
        stream += c.end;
        stream += "q";
        InputQueue queue;
        std::vector<Event> events;
        std::size_t largest = 0, largest_storage = 0;
        for (std::size_t at = 0; at < stream.size(); at += read_size) {
            queue.append(std::string_view(stream).substr(at, read_size));
            largest = std::max(largest, queue.held());
            largest_storage = std::max(largest_storage, queue.storage());
            const bool last = at + read_size >= stream.size();
            if (last) queue.end_of_input();
            while (std::optional<Event> e = queue.next_event()) events.push_back(*e);
            if (!last) {
                EXPECT_TRUE(events.empty()) << c.name << " at " << at;
            }
        }
        EXPECT_LE(largest, read_size + 2) << c.name;
        // Not only what is held: the bytes already decided are let go of too.
        EXPECT_LE(largest_storage, 4 * read_size) << c.name;
        EXPECT_EQ(events, c.expected) << c.name;
    }
}

// ---- garbage never becomes a key ---------------------------------------------

struct Garbage {
    const char* name;
    std::string bytes;
};

void PrintTo(const Garbage& g, std::ostream* os) { *os << g.name; }

class DecodeGarbage : public ::testing::TestWithParam<Garbage> {};

const std::vector<Garbage> garbage = {
    {"stray continuation", "\x80"},
    {"continuation run", "\xbf\x80\xa0"},
    {"overlong two byte", "\xc0\xaf"},
    {"overlong two byte c1", "\xc1\xbf"},
    {"overlong three byte", "\xe0\x80\xaf"},
    {"overlong four byte", "\xf0\x80\x80\xaf"},
    {"surrogate low", "\xed\xa0\x80"},
    {"surrogate high", "\xed\xbf\xbf"},
    {"beyond max scalar", "\xf4\xa0\x80\x80"},
    {"f5 lead", "\xf5\x80\x80\x80"},
    {"ff byte", "\xff"},
    {"truncated three byte", "\xe2\x82"},
    {"truncated four byte", "\xf0\x9f\x98"},
    {"lead interrupted by lead", "\xe2\x82\xc3"},
    {"esc before invalid utf8", "\x1b\xa0"},
    {"esc before truncated utf8", "\x1b\xe2\x82"},
    {"kitty csi u", "\x1b[97;5u"},
    {"kitty release event", "\x1b[1;5:3A"},
    {"device attributes reply", "\x1b[?1;2c"},
    {"secondary attributes reply", "\x1b[>0;276;0c"},
    {"cursor report like", "\x1b[12;40R"},
    {"unknown tilde number", "\x1b[99~"},
    {"stray paste end", "\x1b[201~"},
    {"intermediate byte", "\x1b[1 q"},
    {"arrow with big first param", "\x1b[2;5A"},
    {"too many tilde params", "\x1b[3;5;1~"},
    {"focus with params", "\x1b[1I"},
    {"unknown ss3", "\x1bOx"},
    {"ss3 keypad enter", "\x1bOM"},
    {"linux console unknown", "\x1b[[Z"},
    // Leading zeros keep these well-formed keys (Ctrl+Up) in every way but length.
    {"overlong parameter list", "\x1b[" + std::string(70, '0') + "1;5A"},
    {"overlong ss3 parameters", "\x1bO" + std::string(70, '0') + "5A"},
    {"high byte inside csi", "\x1b[1;5\x80"},
    {"high byte after csi", "\x1b[\x9b"},
    {"sgr two params", "\x1b[<0;1M"},
    {"sgr four params", "\x1b[<0;1;2;3M"},
    {"sgr extra buttons", "\x1b[<128;1;1M"},
    {"sgr wrong final", "\x1b[<0;1;1A"},
    {"urxvt button below 32", "\x1b[31;1;1M"},
    {"urxvt extra buttons", "\x1b[160;1;1M"},
    {"legacy extra buttons", "\x1b[M\xa0!!"},
    {"truncated csi", "\x1b[1;5"},
    {"truncated sgr", "\x1b[<0;10;5"},
    {"truncated ss3 params", "\x1bO5"},
    // C1 controls that start nothing, and C1 introducers cut off
    {"stray 8-bit st", "\x9c"},
    {"stray utf8 st", "\xc2\x9c"},
    {"8-bit ind", "\x84"},
    {"utf8 nel", "\xc2\x85"},
    {"utf8 ss2", "\xc2\x8e"},
    {"lone 8-bit csi", "\x9b"},
    {"lone utf8 csi", "\xc2\x9b"},
    {"lone 8-bit ss3", "\x8f"},
    {"truncated 8-bit csi", "\x9b" "1;5"},
    {"8-bit paste start", "\x9b" "200~"},
    {"8-bit csi u", "\x9b" "97;5u"},
};

TEST_P(DecodeGarbage, YieldsNoEvent) {
    for (const auto& reads : {std::vector<std::string>{GetParam().bytes}, bytewise(GetParam().bytes)}) {
        Fed run = feed(reads);
        EXPECT_GE(run.drops, 1);
        EXPECT_EQ(run.events, std::vector<Event>{});
    }
}

// Enter right after the garbage proves the decoder is back in step: it must
// come out as the only event, neither swallowed nor preceded by stray keys.
TEST_P(DecodeGarbage, ResynchronisesOnTheNextKey) {
    const std::string bytes = GetParam().bytes + "\r";
    for (const auto& reads : {std::vector<std::string>{bytes}, bytewise(bytes)}) {
        Fed run = feed(reads);
        EXPECT_GE(run.drops, 1);
        EXPECT_EQ(run.events, std::vector<Event>{key(KeyCode::Enter)});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeGarbage, ::testing::ValuesIn(garbage), halvorn::testing::SanitizedNameField{});

// ---- splitting invariant over a dense input space ------------------------------

// Every two-byte tail after each interesting start must decode the same whole
// as fed byte by byte, with progress on every call (checked inside feed()).
TEST(DecodeSplitting, WholeEqualsBytewiseForAllShortTails) {
    const std::vector<std::string> starts = {"",         "\x1b",     "\x1b[",   "\x1b[1;", "\x1bO",
                                             "\x1b[<0;1;", "\x1b[M",   "\xe2",    "\x1b]",   "\x1b]1;",
                                             "\x1b\x1b", "\x1b\x1b[", "\x1bP", "\x9b", "\xc2",
                                             "\x9d" "1;", "\xc2\x9d", "\x1b]1;\xf0\x9f", "\x9bM"};
    for (const std::string& start : starts) {
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                std::string bytes = start;
                bytes += static_cast<char>(a);
                bytes += static_cast<char>(b);
                Fed whole = feed({bytes});
                Fed split = feed(bytewise(bytes));
                if (whole.events != split.events || whole.drops != split.drops) {
                    ADD_FAILURE() << "differs for " << ::testing::PrintToString(bytes);
                    return;
                }
            }
        }
    }
}

}  // namespace
}  // namespace halvorn::term
