// Who holds the terminal: every holder, event and place (foreground or
// background) has one row here, and the transition must give it.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <tuple>

#include "term/holder.hpp"

namespace {

using namespace halvorn::term;
using enum Holder;
using enum Step;

enum class Where { Fg, Bg, Both };
using enum Where;

struct Row {
    Holder holder;
    Event event;
    Where where;
    Holder next;
    Steps steps;
};

constexpr Holder all_holders[] = {Unarmed, Program, GivenUp, Lent, LentStopped, LentGivenUp, Leaving, Left};
constexpr Event all_events[] = {Event::Stop,    Event::Continue, Event::Claim, Event::ClaimAgain,
                                Event::Lend,    Event::Reclaim,  Event::WayOut};

const Steps none{};
const Steps give_back_fg = UserAttributes | UserScreen;

const Row table[] = {
    // No session: nothing is written; frames may be drawn.
    {Unarmed, Event::Stop, Both, Unarmed, none},
    {Unarmed, Event::Continue, Both, Unarmed, none},
    {Unarmed, Event::Claim, Both, Unarmed, Frame},
    {Unarmed, Event::ClaimAgain, Both, Unarmed, Frame},
    {Unarmed, Event::Lend, Both, Unarmed, none},
    {Unarmed, Event::Reclaim, Both, Unarmed, ScreenOverwritten},
    {Unarmed, Event::WayOut, Both, Unarmed, none},

    {Program, Event::Stop, Fg, GivenUp, give_back_fg},
    {Program, Event::Stop, Bg, GivenUp, UserScreen},
    // Also after a stop no handler saw (SIGSTOP).
    {Program, Event::Continue, Fg, Program, RawAttributes | ReenterScreen | Repaint},
    {Program, Event::Continue, Bg, Program, none},
    {Program, Event::Claim, Fg, Program, Frame},
    {Program, Event::Claim, Bg, Program, StopGroup},
    {Program, Event::ClaimAgain, Fg, Program, Frame},
    {Program, Event::ClaimAgain, Bg, Program, none},
    {Program, Event::Lend, Fg, Lent, LentAttributes | MouseOff},
    {Program, Event::Lend, Bg, Lent, MouseOff},
    {Program, Event::Reclaim, Fg, Program, ScreenOverwritten | RawAttributes},
    {Program, Event::Reclaim, Bg, GivenUp, ScreenOverwritten | UserScreen},
    {Program, Event::WayOut, Fg, Leaving, give_back_fg},
    {Program, Event::WayOut, Bg, Leaving, UserScreen},

    {GivenUp, Event::Stop, Both, GivenUp, none},
    {GivenUp, Event::Continue, Fg, Program, RawAttributes | ReenterScreen | Repaint},
    {GivenUp, Event::Continue, Bg, GivenUp, none},
    // The shell gave the terminal back without a continue.
    {GivenUp, Event::Claim, Fg, Program, RawAttributes | ScreenOverwritten | Frame},
    {GivenUp, Event::Claim, Bg, GivenUp, StopGroup},
    {GivenUp, Event::ClaimAgain, Fg, Program, RawAttributes | ScreenOverwritten | Frame},
    {GivenUp, Event::ClaimAgain, Bg, GivenUp, none},
    {GivenUp, Event::Lend, Both, LentGivenUp, MouseOff},
    {GivenUp, Event::Reclaim, Fg, Program, ScreenOverwritten | RawAttributes},
    {GivenUp, Event::Reclaim, Bg, GivenUp, ScreenOverwritten},
    {GivenUp, Event::WayOut, Both, Left, none},

    // Ctrl+Z at a tool's prompt: its attributes are kept, in the foreground.
    {Lent, Event::Stop, Fg, LentStopped, KeepToolAttributes | give_back_fg},
    {Lent, Event::Stop, Bg, LentGivenUp, UserScreen},
    {Lent, Event::Continue, Fg, Lent, Repaint},
    {Lent, Event::Continue, Bg, Lent, none},
    {Lent, Event::Claim, Fg, Lent, Frame},
    {Lent, Event::Claim, Bg, Lent, StopGroup},
    {Lent, Event::ClaimAgain, Fg, Lent, Frame},
    {Lent, Event::ClaimAgain, Bg, Lent, none},
    {Lent, Event::Lend, Fg, Lent, LentAttributes | MouseOff},
    {Lent, Event::Lend, Bg, Lent, MouseOff},
    {Lent, Event::Reclaim, Fg, Program, ScreenOverwritten | RawAttributes},
    // The job ran on in the background: given back as at a stop.
    {Lent, Event::Reclaim, Bg, GivenUp, ScreenOverwritten | UserScreen},
    {Lent, Event::WayOut, Fg, Leaving, give_back_fg},
    {Lent, Event::WayOut, Bg, Leaving, UserScreen},

    {LentStopped, Event::Stop, Both, LentStopped, none},
    // `fg` at a tool's prompt: the tool's attributes and nothing written.
    {LentStopped, Event::Continue, Fg, Lent, ToolAttributes | Repaint},
    {LentStopped, Event::Continue, Bg, LentStopped, none},
    {LentStopped, Event::Claim, Fg, Lent, RawAttributes | ScreenOverwritten | Frame},
    {LentStopped, Event::Claim, Bg, LentStopped, StopGroup},
    {LentStopped, Event::ClaimAgain, Fg, Lent, RawAttributes | ScreenOverwritten | Frame},
    {LentStopped, Event::ClaimAgain, Bg, LentStopped, none},
    {LentStopped, Event::Lend, Both, LentGivenUp, MouseOff},
    {LentStopped, Event::Reclaim, Fg, Program, ScreenOverwritten | RawAttributes},
    {LentStopped, Event::Reclaim, Bg, GivenUp, ScreenOverwritten},
    {LentStopped, Event::WayOut, Both, Left, none},

    {LentGivenUp, Event::Stop, Both, LentGivenUp, none},
    {LentGivenUp, Event::Continue, Fg, Lent, Repaint},
    {LentGivenUp, Event::Continue, Bg, LentGivenUp, none},
    {LentGivenUp, Event::Claim, Fg, Lent, RawAttributes | ScreenOverwritten | Frame},
    {LentGivenUp, Event::Claim, Bg, LentGivenUp, StopGroup},
    {LentGivenUp, Event::ClaimAgain, Fg, Lent, RawAttributes | ScreenOverwritten | Frame},
    {LentGivenUp, Event::ClaimAgain, Bg, LentGivenUp, none},
    {LentGivenUp, Event::Lend, Both, LentGivenUp, MouseOff},
    {LentGivenUp, Event::Reclaim, Fg, Program, ScreenOverwritten | RawAttributes},
    {LentGivenUp, Event::Reclaim, Bg, GivenUp, ScreenOverwritten},
    {LentGivenUp, Event::WayOut, Both, Left, none},

    // A way out has begun: a continue in the middle of it takes nothing back.
    {Leaving, Event::Stop, Fg, Left, give_back_fg},
    {Leaving, Event::Stop, Bg, Left, UserScreen},
    {Leaving, Event::Continue, Both, Leaving, none},
    {Leaving, Event::Claim, Both, Leaving, none},
    {Leaving, Event::ClaimAgain, Both, Leaving, none},
    {Leaving, Event::Lend, Both, Leaving, none},
    {Leaving, Event::Reclaim, Both, Leaving, none},
    // The error path after a close that failed tries every step again.
    {Leaving, Event::WayOut, Fg, Leaving, give_back_fg},
    {Leaving, Event::WayOut, Bg, Leaving, UserScreen},

    {Left, Event::Stop, Both, Left, none},
    {Left, Event::Continue, Both, Left, none},
    {Left, Event::Claim, Both, Left, none},
    {Left, Event::ClaimAgain, Both, Left, none},
    {Left, Event::Lend, Both, Left, none},
    {Left, Event::Reclaim, Both, Left, none},
    {Left, Event::WayOut, Both, Left, none},
};

const char* name(Holder h) {
    constexpr const char* names[] = {"Unarmed",     "Program",     "GivenUp", "Lent",
                                     "LentStopped", "LentGivenUp", "Leaving", "Left"};
    return names[static_cast<int>(h)];
}

const char* name(Event e) {
    constexpr const char* names[] = {"Stop", "Continue", "Claim", "ClaimAgain", "Lend", "Reclaim", "WayOut"};
    return names[static_cast<int>(e)];
}

std::string name(Steps steps) {
    constexpr const char* names[] = {"KeepToolAttributes", "UserAttributes", "UserScreen", "RawAttributes",
                                     "LentAttributes",     "ToolAttributes", "ReenterScreen", "MouseOff",
                                     "ScreenOverwritten",  "Repaint",        "Frame",         "StopGroup"};
    std::string out;
    for (unsigned i = 0; i < std::size(names); ++i) {
        if (steps.has(static_cast<Step>(1u << i))) out += (out.empty() ? "" : "|") + std::string(names[i]);
    }
    return steps.bits >> std::size(names) ? out + "|unknown" : out.empty() ? "none" : out;
}

std::string name(Holder holder, Event event, bool fg) {
    return std::string(name(holder)) + " " + name(event) + (fg ? " in the foreground" : " in the background");
}

using Key = std::tuple<Holder, Event, bool>;

// The rows by holder, event and place; a "both" row stands for two.
std::map<Key, const Row*> rows_by_key() {
    std::map<Key, const Row*> rows;
    for (const Row& row : table) {
        for (const bool fg : {true, false}) {
            if ((row.where == Fg && !fg) || (row.where == Bg && fg)) continue;
            const bool added = rows.emplace(Key{row.holder, row.event, fg}, &row).second;
            EXPECT_TRUE(added) << name(row.holder, row.event, fg) << ": two rows";
        }
    }
    return rows;
}

TEST(HolderTransition, EveryRowOfTheTable) {
    const std::map<Key, const Row*> rows = rows_by_key();
    for (const Holder holder : all_holders) {
        for (const Event event : all_events) {
            for (const bool fg : {true, false}) {
                SCOPED_TRACE(name(holder, event, fg));
                const auto row = rows.find(Key{holder, event, fg});
                ASSERT_NE(row, rows.end()) << "no row";
                const Transition got = transition(holder, event, fg);
                EXPECT_EQ(name(got.next), std::string(name(row->second->next)));
                EXPECT_EQ(name(got.steps), name(row->second->steps));
            }
        }
    }
}

// Only the foreground group may change the terminal's attributes: from the
// background a change stops the group by SIGTTOU, and a handler stopped in
// its own change would stop itself again once continued.
TEST(HolderTransition, NoAttributesChangeInTheBackground) {
    for (const Holder holder : all_holders) {
        for (const Event event : all_events) {
            const Steps steps = transition(holder, event, false).steps;
            for (const Step step : {UserAttributes, RawAttributes, LentAttributes, ToolAttributes}) {
                EXPECT_FALSE(steps.has(step)) << name(holder) << " " << name(event) << ": " << name(steps);
            }
        }
    }
}

// The holder tells a fatal signal's way out, which may run in the middle of
// any event, whether there is a terminal to give back: a row that gives it
// back (a way out aside) ends with a holder that has none to give, one that
// takes it with one that has.
TEST(HolderTransition, TheHolderSaysWhetherAWayOutMustGiveBack) {
    for (const Holder holder : all_holders) {
        for (const Event event : all_events) {
            for (const bool fg : {true, false}) {
                const Transition t = transition(holder, event, fg);
                SCOPED_TRACE(name(holder, event, fg) + ": " + name(t.steps));
                if (t.steps.has(UserAttributes)) {
                    EXPECT_TRUE(t.steps.has(UserScreen));
                }
                if (t.steps.has(UserScreen) && event != Event::WayOut) {
                    EXPECT_FALSE(must_give_back(t.next));
                }
                const bool takes = t.steps.has(ReenterScreen) || t.steps.has(Frame) || t.steps.has(LentAttributes);
                if (holder != Unarmed && takes) {
                    EXPECT_TRUE(must_give_back(t.next));
                }
            }
        }
    }
}

// The terminal is the user's for good once a way out began: a continue in
// the middle of it, or a stop and `fg` then, takes nothing back.
TEST(HolderTransition, NothingTakesTheTerminalBackAfterAWayOut) {
    for (const Holder holder : {Leaving, Left}) {
        for (const Event event : all_events) {
            for (const bool fg : {true, false}) {
                const Transition t = transition(holder, event, fg);
                SCOPED_TRACE(name(holder, event, fg) + ": " + name(t.steps));
                EXPECT_TRUE(t.next == Leaving || t.next == Left);
                for (const Step step : {RawAttributes, LentAttributes, ToolAttributes, ReenterScreen, Frame, StopGroup})
                    EXPECT_FALSE(t.steps.has(step));
            }
        }
    }
}

}  // namespace
