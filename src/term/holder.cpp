#include "term/holder.hpp"

namespace halvorn::term {

namespace {
using enum Holder;
using enum Step;

bool given_back(Holder holder) {
    return holder == GivenUp || holder == LentStopped || holder == LentGivenUp || holder == Left;
}

bool lent(Holder holder) { return holder == Lent || holder == LentStopped || holder == LentGivenUp; }

// The terminal back to the user: in the background the attributes in force
// are the shell's and stay; the screen sequences go out either way, since
// wherever the shell's prompt is, it needs the normal screen, mouse
// reporting off and a cursor.
Steps give_back(bool in_foreground) { return in_foreground ? UserAttributes | UserScreen : Steps{UserScreen}; }

Transition stop(Holder holder, bool in_foreground) {
    switch (holder) {
    case Program: return {GivenUp, give_back(in_foreground)};
    // The tool's attributes are kept in the foreground only: in the
    // background the attributes in force are the shell's.
    case Lent:
        if (in_foreground) return {LentStopped, KeepToolAttributes | give_back(true)};
        return {LentGivenUp, give_back(false)};
    case Leaving: return {Left, give_back(in_foreground)};
    default: return {holder, {}};
    }
}

// Only in the foreground: in the background the terminal stays given back
// until a continue finds the program in the foreground, or a claim does.
Transition resume(Holder holder, bool in_foreground) {
    if (!in_foreground) return {holder, {}};
    // The tool may still be reading a line: its attributes go back and
    // nothing is written; raw mode and the screen wait for the loan's end.
    if (lent(holder)) return {Lent, holder == LentStopped ? ToolAttributes | Repaint : Steps{Repaint}};
    // Also after a stop no handler saw (SIGSTOP): the shell may have changed
    // the modes meanwhile.
    return {Program, RawAttributes | ReenterScreen | Repaint};
}

Transition claim(Holder holder, Event event, bool in_foreground) {
    if (!in_foreground) return {holder, event == Event::Claim ? Steps{StopGroup} : Steps{}};
    if (!given_back(holder)) return {holder, Frame};
    // The shell gave the terminal back without a continue; the screen it
    // showed meanwhile is not the program's.
    return {lent(holder) ? Lent : Program, RawAttributes | ScreenOverwritten | Frame};
}

Transition lend(Holder holder, bool in_foreground) {
    // Given back, the modes are the shell's, and the tool runs in those.
    if (given_back(holder)) return {LentGivenUp, MouseOff};
    return {Lent, in_foreground ? LentAttributes | MouseOff : Steps{MouseOff}};
}

// The tool may have changed anything: raw mode goes back at once in the
// foreground; in the background the terminal is given back as at a stop, for
// the next frame's claim.
Transition reclaim(Holder holder, bool in_foreground) {
    if (in_foreground) return {Program, ScreenOverwritten | RawAttributes};
    if (given_back(holder)) return {GivenUp, ScreenOverwritten};
    return {GivenUp, ScreenOverwritten | give_back(false)};
}

Transition way_out(Holder holder, bool in_foreground) {
    if (given_back(holder)) return {Left, {}};
    return {Leaving, give_back(in_foreground)};
}
}  // namespace

Transition transition(Holder holder, Event event, bool in_foreground) {
    if (holder == Unarmed) {
        // No session: nothing to give back or take; a frame may be drawn,
        // and the end of a loan still marks the screen as overwritten.
        if (event == Event::Claim || event == Event::ClaimAgain) return {Unarmed, Frame};
        if (event == Event::Reclaim) return {Unarmed, ScreenOverwritten};
        return {Unarmed, {}};
    }
    // The main flow ends after its way out, a fault and a fatal signal end
    // the process: what is left to act on is a stop or a second way out
    // (the error path after a close that failed), and either gives back.
    if ((holder == Leaving || holder == Left) && event != Event::Stop && event != Event::WayOut) return {holder, {}};
    switch (event) {
    case Event::Stop: return stop(holder, in_foreground);
    case Event::Continue: return resume(holder, in_foreground);
    case Event::Claim:
    case Event::ClaimAgain: return claim(holder, event, in_foreground);
    case Event::Lend: return lend(holder, in_foreground);
    case Event::Reclaim: return reclaim(holder, in_foreground);
    case Event::WayOut: return way_out(holder, in_foreground);
    }
    return {holder, {}};
}

}  // namespace halvorn::term
