/*
 * Tests the terminal input decoder and the queue the reader drives it through, holding what comes
 * out against tables of expected events and drop counts. feed() plays the reader: it appends each
 * read, takes every item the queue has decided, and at the end settles what is still held until
 * nothing is. It also checks that every item takes at least a byte and that the items together
 * take each byte read exactly once. The tests where one outcome matters call decode() directly,
 * with its flag saying whether more bytes may follow. Inputs go in as one read, one byte a read,
 * or cut at chosen points, and a dense sweep holds the whole against the bytewise result for every
 * two-byte tail.
 */
#include "term/input_decoder.hpp"
#include "term/input_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/param_name.hpp"
#include "test_events.hpp"

namespace halvorn::term {
namespace {

using namespace std::string_literals;
using namespace test_events;

// What one feed produced: the events in order, the count of items that carried no event, and the
// byte lengths of all items added up, which feed() compares with the bytes it read.
struct Fed {
    std::vector<Event> events;
    int drops = 0;
    std::size_t length = 0;  // bytes the items took
};

// Takes every item the queue has decided: events, and drops counted.
void take(InputQueue& queue, Fed& run) {
    // next() yields nothing once no decided item is left; bytes still waiting on more stay held in
    // the queue for a later read or a settle.
    while (std::optional<InputQueue::Item> item = queue.next()) {
        // An item of zero bytes would let the queue hand out items without ever moving on, so
        // every item must take at least one byte.
        EXPECT_GE(item->length, 1u);
        run.length += item->length;
        // An item without an event is a stretch of bytes thrown away; it is counted, so the
        // garbage and reply tables can say how many drops they expect.
        if (!item->event) {
            ++run.drops;
        } else {
            run.events.push_back(*item->event);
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
    // Taken once after the last read; the loop runs while wait(now) returns true, and the check on
    // held() below ends it should settling stop making progress.
    const auto now = InputQueue::Clock::now();
    while (queue.wait(now)) {
        // Recorded before settle() so the check after it can tell whether anything was consumed;
        // without it a prefix the queue could not settle would loop for ever.
        const std::size_t held = queue.held();
        queue.settle();
        take(queue, run);
        // For example with "\x1b[1;5" held (five bytes), settle() drops all five as one item (see
        // DecodeSettle), so held() goes from 5 to 0 and the loop ends.
        if (queue.held() >= held) {
            ADD_FAILURE() << "settling decided nothing of " << held << " bytes";
            break;
        }
    }
    // Each item's length was added once in take(), so equality means no byte was lost inside an
    // absorbed string and no byte was counted by two items.
    EXPECT_EQ(run.length, total) << ::testing::PrintToString(reads);
    return run;
}

// One row of the decode table: a name for the test's name and failure output, the bytes of exactly
// one event, and that event.
struct Case {
    const char* name;
    std::string bytes;
    Event expected;
};

// The table is a function-local static, built on the first call and the same object on every call
// after.
const std::vector<Case>& cases() {
    // Modifier worked example for the rows below: "1;8" gives 8 - 1 = 7, the shift, alt and ctrl
    // bits (1, 2 and 4 by the shift, alt and ctrl rows); "1;69" gives 68 = 64 + 4, and with the 64
    // bit ignored only ctrl is left.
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

// gtest finds PrintTo by argument-dependent lookup in this namespace, so a failing parameter
// prints as its name rather than as the bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// No members of its own: each TEST_P below runs once for every row of cases().
class DecodeCase : public ::testing::TestWithParam<Case> {};

// All bytes in one read: exactly the row's event and no drop.
TEST_P(DecodeCase, WholeBuffer) {
    Fed run = feed({GetParam().bytes});
    EXPECT_EQ(run.drops, 0);
    EXPECT_EQ(run.events, std::vector<Event>{GetParam().expected});
}

// The reads from bytewise(), one byte each: the queue must hold every partial sequence across
// reads without deciding it early.
TEST_P(DecodeCase, OneByteAtATime) {
    Fed run = feed(bytewise(GetParam().bytes));
    EXPECT_EQ(run.drops, 0);
    EXPECT_EQ(run.events, std::vector<Event>{GetParam().expected});
}

// An 'x' straight after the sequence shows it ended at the right byte: a decode that reached too
// far would swallow the x, one that stopped short would leave stray events before it.
TEST_P(DecodeCase, FollowedByAKey) {
    Fed run = feed({GetParam().bytes + "x"});
    EXPECT_EQ(run.drops, 0);
    EXPECT_EQ(run.events, (std::vector<Event>{GetParam().expected, ch('x')}));
}

// An impatient reader may settle any prefix: that must still make progress.
TEST_P(DecodeCase, EveryPrefixSettles) {
    // A reader that gives up waiting may settle after any byte, so each proper prefix is tried
    // with no more input to come.
    const std::string& bytes = GetParam().bytes;
    for (std::size_t n = 1; n < bytes.size(); ++n) {
        // For "\x1b[A" the prefix of n = 2 is "\x1b[", which settles as Alt+'[' taking both bytes
        // (see IntroducersAloneAreAltKeys), so used lies within 1..n.
        Decoded d = decode(std::string_view(bytes).substr(0, n), false);
        EXPECT_NE(d.outcome, Outcome::NeedMore) << "prefix " << n;
        EXPECT_GE(d.used, 1u) << "prefix " << n;
        EXPECT_LE(d.used, n) << "prefix " << n;
    }
}

// SanitizedNameField turns names such as "csi up" into "csi_up", the only form gtest takes.
INSTANTIATE_TEST_SUITE_P(Table, DecodeCase, ::testing::ValuesIn(cases()), halvorn::testing::SanitizedNameField{});

// ---- several events across arbitrary reads ---------------------------------

TEST(DecodeSplit, SequencesCutAtReadBoundaries) {
    // Reads as a reader could receive them, cut in the middle of sequences, and the events the
    // stream as a whole must give.
    struct Split {
        std::vector<std::string> reads;
        std::vector<Event> expected;
    };
    // In the mouse row the column's digits span the cut, "1" then "2": the 1-based 12 and 7 come
    // out as 11 and 6. Two ESCs with nothing after are two Esc keys, while ESC ESC before a whole
    // key is that key with Alt.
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
    // Every split must give its events with no drop at all.
    for (const Split& s : splits) {
        Fed run = feed(s.reads);
        EXPECT_EQ(run.drops, 0) << ::testing::PrintToString(s.reads);
        EXPECT_EQ(run.events, s.expected) << ::testing::PrintToString(s.reads);
    }
}

// ---- settling when nothing more will come -----------------------------------

TEST(DecodeSettle, LoneEscWaitsThenIsEsc) {
    // With more possibly coming a lone ESC can't be told from the start of a sequence, so decode
    // asks for more; told that nothing follows, it is the Esc key of one byte.
    EXPECT_EQ(decode("\x1b", true).outcome, Outcome::NeedMore);
    Decoded d = decode("\x1b", false);
    ASSERT_EQ(d.outcome, Outcome::Event);
    EXPECT_EQ(d.used, 1u);
    EXPECT_EQ(d.event, Event{key(KeyCode::Esc)});
}

TEST(DecodeSettle, IntroducersAloneAreAltKeys) {
    // Each introducer alone waits while more may come, then settles as Alt plus its second byte,
    // taking both bytes.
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

// Each unfinished paste settles to the content so far; a trailing "\x1b" or "\x1b[20" may be the
// start of the end marker, so it is taken but not kept as content, and the event holds only "abc".
TEST(DecodeSettle, UnfinishedPasteKeepsWhatArrived) {
    for (std::string bytes : {"\x1b[200~abc"s, "\x1b[200~abc\x1b"s, "\x1b[200~abc\x1b[20"s}) {
        EXPECT_EQ(decode(bytes, true).outcome, Outcome::NeedMore);
        Decoded d = decode(bytes, false);
        ASSERT_EQ(d.outcome, Outcome::Event);
        EXPECT_EQ(d.used, bytes.size());
        EXPECT_EQ(d.event, Event{PasteEvent{"abc"}});
    }
}

// Partial keys, mouse reports and partial UTF-8 settle as one Invalid item that takes every byte,
// so no piece of them becomes a key.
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
    // Some of these end in a bare ESC or a cut-off character; whatever ends the input, the string
    // is one event and never keys.
    for (std::string bytes : {"\x1b]11;rgb:1e1e/1e"s, "\x1bP>|tmux"s, "\x1b^x q\x1b"s, "\x1b]x"s, "\x9d"s,
                              "\x9d" "11;rgb:1e"s, "\xc2\x90>|tmux"s, "\x9d" "2;\xc3"s, "\x9e" "x\x1b"s}) {
        for (const auto& reads : {std::vector<std::string>{bytes}, bytewise(bytes)}) {
            Fed run = feed(reads);
            EXPECT_EQ(run.drops, 0) << ::testing::PrintToString(bytes);
            std::vector<Event> expected{ControlStringEvent{}};
            // A trailing ESC might have begun ST; once settled the string ends before it, and the
            // ESC then stands alone as the Esc key.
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
    // Each row gives the bytes, the events they must yield and the number of drops, the broken
    // character being one.
    struct Row {
        std::string bytes;
        std::vector<Event> expected;
        int drops;
    };
    // In the first row F4 needs a second byte of 80 to 8F for a scalar up to U+10FFFF, so 0x90
    // breaks it; F4 is the one drop and 0x90 starts a control string ended by 0x9C, then q is a
    // key.
    const Row rows[] = {
        {"\xf4\x90" "b q\x9c" "q", {ControlStringEvent{}, ch('q')}, 1},
        {"\xe0\x9b" "B", {key(KeyCode::Down)}, 1},
        {"\xc3\x9d", {ch(U'\u00dd')}, 0},  // that same byte continuing a character
        {"\x1b\x80" "q", {key(KeyCode::Esc), ch('q')}, 1},
        {"\x1b\xc2\x9c" "q", {key(KeyCode::Esc), ch('q')}, 1},
    };
    // Whole and bytewise must agree, so a character broken at a read boundary is treated the same
    // as one broken within a read.
    for (const Row& row : rows) {
        for (const auto& reads : {std::vector<std::string>{row.bytes}, bytewise(row.bytes)}) {
            Fed run = feed(reads);
            EXPECT_EQ(run.events, row.expected) << ::testing::PrintToString(row.bytes);
            EXPECT_EQ(run.drops, row.drops) << ::testing::PrintToString(row.bytes);
        }
    }
}

// ---- replies from the terminal never act ---------------------------------------

// What terminals send back to queries (this program's or another's). Followed
// by the keys that act, each must leave exactly those keys: nothing of the
// reply reaches dispatch as a key.
struct Reply {
    // Shown by PrintTo below and, made fit by SanitizedNameField, used as the test's name.
    const char* name;
    std::string bytes;
    bool control_string;  // one ControlStringEvent; else dropped
};

void PrintTo(const Reply& r, std::ostream* os) { *os << r.name; }

// The control strings come out as one event each; the CSI replies (device attributes, cursor
// position, mode and flag reports) are each dropped as a single item.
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

// A 'b' before the reply and " q" after it: both must come out as keys, the space and q showing
// the reply ended at its own terminator and took nothing after it.
TEST_P(DecodeReply, LeavesOnlyTheKeysAround) {
    const Reply& r = GetParam();
    const std::string bytes = "b" + r.bytes + " q";
    // The reply fed alone gives only what the reply itself gives: one event for a control string,
    // nothing for a dropped reply.
    const std::vector<Event> alone =
        r.control_string ? std::vector<Event>{ControlStringEvent{}} : std::vector<Event>{};
    const std::vector<Event> expected =
        r.control_string ? std::vector<Event>{ch('b'), ControlStringEvent{}, ch(' '), ch('q')}
                         : std::vector<Event>{ch('b'), ch(' '), ch('q')};
    // Four feedings: the reply alone and surrounded, each whole and bytewise. Every reply begins
    // with ESC or a C1 byte, never 'b', so starts_with("b") picks out the surrounded ones.
    for (const auto& reads : {std::vector<std::string>{r.bytes}, bytewise(r.bytes),
                              std::vector<std::string>{bytes}, bytewise(bytes)}) {
        Fed run = feed(reads);
        // A dropped reply is one drop in every feeding, however its bytes were cut.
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
    // A run made of `start`, `filler` repeated, then `end`; `expected` is what `end` and a
    // following q give.
    struct Endless {
        const char* name;
        std::string start, filler, end;
        std::vector<Event> expected;  // from `end` and a following "q"
    };
    // The CSI and SS3 runs are dropped whole once their final byte comes, so only the q follows
    // them; the strings give one event before the q.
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
    // 256 reads of 4096 bytes are 1048576 bytes of filler at least.
    constexpr std::size_t reads = 256;  // a megabyte
    for (const Endless& c : cases) {
        // Filler is added whole until the stream reaches that size, so the last read may hold part
        // of a filler, the end and the q.
        std::string stream = c.start;
        while (stream.size() < read_size * reads) stream += c.filler;
        stream += c.end;
        stream += "q";
        InputQueue queue;
        std::vector<Event> events;
        std::size_t largest = 0, largest_storage = 0;
        // Fed in slices of read_size; the last slice is whatever remains and may be shorter.
        for (std::size_t at = 0; at < stream.size(); at += read_size) {
            queue.append(std::string_view(stream).substr(at, read_size));
            // Measured right after each append, when the most is held before anything is decided.
            largest = std::max(largest, queue.held());
            largest_storage = std::max(largest_storage, queue.storage());
            // The read that reaches the stream's end is the last; end_of_input() tells the queue
            // that nothing more will come after it.
            const bool last = at + read_size >= stream.size();
            if (last) queue.end_of_input();
            while (std::optional<Event> e = queue.next_event()) events.push_back(*e);
            if (!last) {
                // Before the end arrives not even the letters and spaces inside the filler may
                // come out as keys.
                EXPECT_TRUE(events.empty()) << c.name << " at " << at;
            }
        }
        // Absorbed bytes are let go of read by read, so at most one read plus the byte or two kept
        // back is ever held.
        EXPECT_LE(largest, read_size + 2) << c.name;
        // Not only what is held: the bytes already decided are let go of too.
        EXPECT_LE(largest_storage, 4 * read_size) << c.name;
        EXPECT_EQ(events, c.expected) << c.name;
    }
}

// ---- garbage never becomes a key ---------------------------------------------

struct Garbage {
    // The name is used by PrintTo and in the test's name; the bytes must yield no event at all.
    const char* name;
    std::string bytes;
};

void PrintTo(const Garbage& g, std::ostream* os) { *os << g.name; }

class DecodeGarbage : public ::testing::TestWithParam<Garbage> {};

// Broken or overlong UTF-8, keys and replies in forms the decoder doesn't take, malformed mouse
// reports, cut-off sequences, and C1 controls that start nothing.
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

// Whole and bytewise alike, at least one drop and no event.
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
    // A carriage return after the garbage, which alone decodes as Enter.
    const std::string bytes = GetParam().bytes + "\r";
    for (const auto& reads : {std::vector<std::string>{bytes}, bytewise(bytes)}) {
        Fed run = feed(reads);
        // The garbage still counts its drops; the Enter must be neither eaten by them nor preceded
        // by a key made of their bytes.
        EXPECT_GE(run.drops, 1);
        EXPECT_EQ(run.events, std::vector<Event>{key(KeyCode::Enter)});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeGarbage, ::testing::ValuesIn(garbage), halvorn::testing::SanitizedNameField{});

// ---- splitting invariant over a dense input space ------------------------------

// Every two-byte tail after each interesting start must decode the same whole
// as fed byte by byte, with progress on every call (checked inside feed()).
TEST(DecodeSplitting, WholeEqualsBytewiseForAllShortTails) {
    // Prefixes that leave the decoder in its different states: idle, after ESC, inside CSI and SS3
    // parameters, mouse reports, a cut-off character, control strings, ESC ESC and the C1
    // introducers.
    const std::vector<std::string> starts = {"",         "\x1b",     "\x1b[",   "\x1b[1;", "\x1bO",
                                             "\x1b[<0;1;", "\x1b[M",   "\xe2",    "\x1b]",   "\x1b]1;",
                                             "\x1b\x1b", "\x1b\x1b[", "\x1bP", "\x9b", "\xc2",
                                             "\x9d" "1;", "\xc2\x9d", "\x1b]1;\xf0\x9f", "\x9bM"};
    for (const std::string& start : starts) {
        // 19 starts times 65536 tails are 1245184 inputs, each fed whole and bytewise, and feed()
        // checks progress and byte accounting for each.
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                std::string bytes = start;
                bytes += static_cast<char>(a);
                bytes += static_cast<char>(b);
                Fed whole = feed({bytes});
                Fed split = feed(bytewise(bytes));
                // The same events and the same drop count, so a cut between any two bytes changes
                // nothing.
                if (whole.events != split.events || whole.drops != split.drops) {
                    ADD_FAILURE() << "differs for " << ::testing::PrintToString(bytes);
                    // The test stops at the first difference, so a broken decoder reports one
                    // input instead of perhaps a million.
                    return;
                }
            }
        }
    }
}

}  // namespace
}  // namespace halvorn::term
