#include "term/restore.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>
#include <signal.h>
#include <unistd.h>

#include "term/holder.hpp"
#include "term/output.hpp"
#include "term/raw_mode.hpp"
#include "term/restore_internal.hpp"

namespace halvorn::term {

namespace {
// Plain globals read by a signal handler: written only while no handler can
// see a half-written state (the holder is Unarmed meanwhile).
struct termios saved_attrs;
struct termios raw_attrs;
struct termios lent_attrs;
int saved_tty = -1;
int saved_out = -1;
// Who has the terminal (holder.hpp); changed only as `take` writes it.
volatile sig_atomic_t holder = static_cast<sig_atomic_t>(Holder::Unarmed);
volatile sig_atomic_t cursor_hidden = 0;
volatile sig_atomic_t screen_overwritten = 0;
// The attributes a tool had at a stop during its loan (KeepToolAttributes),
// and whether they could be read.
struct termios tool_attrs;
volatile sig_atomic_t tool_attrs_kept = 0;

// Whether this process group may change the terminal's attributes. A
// terminal that is not the controlling one has no job control: tcgetpgrp
// fails there, and nothing done to it stops anyone.
bool in_foreground() {
    const pid_t owner = ::tcgetpgrp(saved_tty);
    return owner < 0 || owner == ::getpgrp();
}

// Held around the changes of the terminal's modes: the stop and continue
// handlers run before or after it, never inside, and SIGTTOU cannot stop the
// process within a change (whether to change the attributes at all is
// decided by in_foreground). Async-signal-safe.
class HandlersHeld {
public:
    HandlersHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signo : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) sigaddset(&held, signo);
        ::sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~HandlersHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    HandlersHeld(const HandlersHeld&) = delete;
    HandlersHeld& operator=(const HandlersHeld&) = delete;

private:
    sigset_t previous_;
};

// UserAttributes and UserScreen, in the order and with the failures of `way`.
Restored give_back(WayOut way, bool attributes) {
    Restored done;
    const bool close = way == WayOut::Close;
    if (attributes) done.modes = set_attributes(saved_tty, saved_attrs);
    if (between_way_out_steps) between_way_out_steps();
    if (!done.modes && close) return done;
    const base::Status screen = write_all(saved_out, leave_sequence);
    if (done.modes) done.modes = screen;
    if (between_way_out_steps) between_way_out_steps();
    if (!done.modes && close) return done;
    if (!close || cursor_hidden) {
        const base::Status shown = write_all(saved_out, show_cursor);
        if (way != WayOut::Error || cursor_hidden) done.cursor = shown;
    }
    return done;
}

struct Taken {
    Steps steps;
    Restored restored;  // of UserScreen
};

// One event, with the handlers held: the table's transition, then its steps
// (StopGroup aside, which the caller takes). The fatal handlers are not held
// and may run in the middle, and their way out reads the holder: a holder
// that has the terminal is written before the steps that take it, so that
// such a way out gives it back; one that gave it back only after the steps,
// so that such a way out finishes them.
Taken take(Event event, WayOut way = WayOut::Emergency) {
    const HandlersHeld held;
    const auto now = static_cast<Holder>(holder);
    // Unarmed, there is no terminal to ask, and its rows do not depend on it.
    const Transition t = transition(now, event, now == Holder::Unarmed || in_foreground());
    if (must_give_back(t.next)) holder = static_cast<sig_atomic_t>(t.next);
    Taken done{t.steps, {}};
    const Steps s = t.steps;
    if (s.has(Step::KeepToolAttributes)) tool_attrs_kept = ::tcgetattr(saved_tty, &tool_attrs) == 0;
    if (s.has(Step::UserScreen)) done.restored = give_back(way, s.has(Step::UserAttributes));
    if (s.has(Step::RawAttributes)) (void)set_attributes(saved_tty, raw_attrs);
    if (s.has(Step::LentAttributes)) (void)set_attributes(saved_tty, lent_attrs);
    if (s.has(Step::ToolAttributes) && tool_attrs_kept) (void)set_attributes(saved_tty, tool_attrs);
    if (s.has(Step::ReenterScreen)) (void)write_all(saved_out, reenter_sequence);
    if (s.has(Step::MouseOff)) (void)write_all(saved_out, mouse_off);
    if (s.has(Step::ScreenOverwritten)) screen_overwritten = 1;
    holder = static_cast<sig_atomic_t>(t.next);
    return done;
}
}  // namespace

void (*between_way_out_steps)() = nullptr;

void arm_restore(int tty_fd, const struct termios& saved, int out_fd) {
    holder = static_cast<sig_atomic_t>(Holder::Unarmed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    saved_attrs = saved;
    raw_attrs = raw_attributes(saved);
    lent_attrs = lent_attributes(saved);
    saved_tty = tty_fd;
    saved_out = out_fd;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    holder = static_cast<sig_atomic_t>(Holder::Program);
}

void disarm_restore() { holder = static_cast<sig_atomic_t>(Holder::Unarmed); }

void note_cursor_hidden() { cursor_hidden = 1; }

Restored restore_terminal(WayOut way) { return take(Event::WayOut, way).restored; }

void leave_for_stop() { (void)take(Event::Stop); }

bool return_from_stop() { return take(Event::Continue).steps.has(Step::Repaint); }

bool claim_terminal() {
    const Steps steps = take(Event::Claim).steps;
    if (!steps.has(Step::StopGroup)) return steps.has(Step::Frame);
    // Not held: the stop handler gives the terminal back, and a continue in
    // the foreground takes it again before kill returns.
    ::kill(0, SIGTTOU);
    return take(Event::ClaimAgain).steps.has(Step::Frame);
}

void lend_terminal() { (void)take(Event::Lend); }

void reclaim_terminal() { (void)take(Event::Reclaim); }

bool take_screen_overwritten() {
    const bool was = screen_overwritten != 0;
    screen_overwritten = 0;
    return was;
}

void internal_fault(std::string_view message) {
    (void)restore_terminal(WayOut::Emergency);
    disarm_restore();
    // Written in pieces: this may run because memory ran out.
    (void)write_all(STDERR_FILENO, "halvorn: internal fault\n");
    (void)write_all(STDERR_FILENO, message);
    (void)write_all(STDERR_FILENO, "\n");
    std::_Exit(101);
}

namespace {
// Runs instead of the default abort, without unwinding: nothing of the
// session is touched on the way, the armed restore puts the terminal back.
[[noreturn]] void on_terminate() {
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            internal_fault("out of memory");
        } catch (const std::exception& e) {
            internal_fault(e.what());
        } catch (...) {
            internal_fault("an exception of unknown type");
        }
    }
    internal_fault("std::terminate without an exception");
}
}  // namespace

void fault_on_terminate() { std::set_terminate(on_terminate); }

}  // namespace halvorn::term
