#include "term/input_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_events.hpp"

namespace halvorn::term {
namespace {

using namespace std::string_literals;
using namespace test_events;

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
// and settles when nothing came within that wait. A read without bytes is a
// wake-up whose read found nothing (another process reading the same
// terminal took them): the reader asks for the wait again. Events carry the
// time they were decided, in milliseconds from the first read.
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
        if (!read.bytes.empty()) queue.append(read.bytes);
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
    // Wake-ups without bytes every 100 ms for two seconds.
    std::vector<Timed> contested{{0, "\x1b]q"}};
    for (int at = 100; at <= 2000; at += 100) contested.push_back({at, ""});
    contested.push_back({2500, "q"});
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
        {"a piece within the gap never shortens the first second",
         {{0, "\x1b]11;rgb:1e"}, {100, "1e/1e1e"}, {700, "/2e2e\x07"}},
         {{700, ControlStringEvent{}}}},
        {"wake-ups without bytes never renew a stray string's wait", contested,
         {{1000, ControlStringEvent{}}, {2500, ch('q')}}},
        {"a string's second counts from its ESC, not from the byte that made it a string",
         {{0, "\x1b"}, {25, "]"}, {50, "x"}, {1020, "q"}},
         {{1000, ControlStringEvent{}}, {1020, ch('q')}}},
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

}  // namespace
}  // namespace halvorn::term
