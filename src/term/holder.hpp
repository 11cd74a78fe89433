#pragma once
// Who holds the terminal, as one value, and what each event does to it. The
// stop and continue handlers, the frame's claim, a tool's loan and the way
// out ask `transition` and carry out only the steps it returns
// (restore.cpp). Pure and async-signal-safe.

namespace halvorn::term {

// Kept in a sig_atomic_t.
enum class Holder {
    // No session: nothing to give back, nothing written.
    Unarmed,
    // The program: raw mode, the alternate screen, mouse reporting.
    Program,
    // The user: a stop gave the terminal back, and the program has not had
    // it again since (continued in the background, or stopped where no
    // continue followed).
    GivenUp,
    // A tool the program waits for (LentTerminal): raw mode with the signal
    // characters on, mouse reporting off.
    Lent,
    // The user, after a stop in the foreground during a loan: the tool's
    // attributes were kept, for the continue to give back.
    LentStopped,
    // The user, during a loan, with none of the tool's attributes kept: the
    // stop came in the background (the attributes were the shell's), or the
    // loan began after a stop.
    LentGivenUp,
    // A way out has begun: the terminal is the user's for good, and nothing
    // takes it back; a stop or another way out gives it back again.
    Leaving,
    // A way out has begun, and the terminal was given back after it.
    Left,
};

enum class Event {
    Stop,        // SIGTSTP, SIGTTIN, SIGTTOU
    Continue,    // SIGCONT, or a stop no continue followed
    Claim,       // before a frame
    ClaimAgain,  // the claim once the stop it brought about is over
    Lend,        // a tool starts (LentTerminal)
    Reclaim,     // the tool is done
    WayOut,      // restore_terminal: the close, the error path, a fault, a fatal signal
};

// Carried out in this order.
enum class Step : unsigned {
    KeepToolAttributes = 1u << 0,  // the attributes in force, kept for ToolAttributes
    UserAttributes = 1u << 1,      // the attributes saved when raw mode went on
    UserScreen = 1u << 2,          // the normal screen, mouse reporting off, the cursor shown
    RawAttributes = 1u << 3,
    LentAttributes = 1u << 4,   // raw mode with the signal characters on
    ToolAttributes = 1u << 5,   // those KeepToolAttributes kept, if it could read them
    ReenterScreen = 1u << 6,    // the alternate screen and mouse reporting
    MouseOff = 1u << 7,         // mouse reporting off
    ScreenOverwritten = 1u << 8,// the next frame enters the screen again and writes every cell
    Repaint = 1u << 9,          // the continue's answer: the screen was lost, repaint it all
    Frame = 1u << 10,           // the claim's answer: a frame may be drawn
    // The whole process group stopped by SIGTTOU, as the kernel stops a
    // background job that needs its terminal; by the caller, with the
    // handlers free, followed by Event::ClaimAgain.
    StopGroup = 1u << 11,
};

struct Steps {
    unsigned bits = 0;
    constexpr Steps() = default;
    constexpr Steps(Step step) : bits(static_cast<unsigned>(step)) {}
    constexpr bool has(Step step) const { return (bits & static_cast<unsigned>(step)) != 0; }
    friend constexpr bool operator==(Steps, Steps) = default;
};

constexpr Steps operator|(Steps a, Steps b) {
    Steps both;
    both.bits = a.bits | b.bits;
    return both;
}
// Two steps alone: an operator on enumerations is looked up by their type.
constexpr Steps operator|(Step a, Step b) { return Steps{a} | Steps{b}; }

struct Transition {
    Holder next;
    Steps steps;
    friend constexpr bool operator==(const Transition&, const Transition&) = default;
};

// What `event` does while `holder` has the terminal. `in_foreground`:
// whether this process group may change the terminal's attributes (only the
// foreground group may; a change from another group stops it by SIGTTOU, and
// the modes are the shell's meanwhile). Unarmed ignores it.
Transition transition(Holder holder, Event event, bool in_foreground);

// Whether a way out must give the terminal back: the program or a tool has
// it, or a way out began that may not have finished.
constexpr bool must_give_back(Holder holder) {
    return holder == Holder::Program || holder == Holder::Lent || holder == Holder::Leaving;
}

}  // namespace halvorn::term
