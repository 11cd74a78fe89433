#include "term/restore.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>
#include <signal.h>
#include <unistd.h>

#include "term/output.hpp"
#include "term/raw_mode.hpp"
#include "term/restore_internal.hpp"

namespace halvorn::term {

namespace {
// Plain globals read by a signal handler: written only while no handler can
// see a half-written state (armed is set last, cleared first).
struct termios saved_attrs;
struct termios raw_attrs;
struct termios lent_attrs;
int saved_tty = -1;
int saved_out = -1;
volatile sig_atomic_t armed = 0;
volatile sig_atomic_t cursor_hidden = 0;
bool screen_overwritten = false;
// A waited-for tool's loan of the terminal (LentTerminal): set while it
// lasts, and the attributes the tool had at a stop, kept for the continue.
struct Loan {
    volatile sig_atomic_t active = 0;
    struct termios tool_attrs;
    volatile sig_atomic_t tool_attrs_kept = 0;
};
Loan loan;
// Set from a stop that gave the terminal back until the program has it again.
volatile sig_atomic_t given_up = 0;
// Set once a way out has begun: the terminal is the user's for good. A
// continue that comes meanwhile (its handler runs once the way out's steps
// are done, or before the session disarms) must not take it back.
volatile sig_atomic_t leaving = 0;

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

Restored give_back(WayOut way);

// The terminal back to the user, as at a stop; the caller holds the handlers.
void give_up() {
    loan.tool_attrs_kept = loan.active && in_foreground() && ::tcgetattr(saved_tty, &loan.tool_attrs) == 0;
    (void)give_back(WayOut::Emergency);
    given_up = 1;
}
}  // namespace

void (*between_way_out_steps)() = nullptr;

void arm_restore(int tty_fd, const struct termios& saved, int out_fd) {
    armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    saved_attrs = saved;
    raw_attrs = raw_attributes(saved);
    lent_attrs = lent_attributes(saved);
    saved_tty = tty_fd;
    saved_out = out_fd;
    given_up = 0;
    leaving = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    armed = 1;
}

void disarm_restore() { armed = 0; }

void note_cursor_hidden() { cursor_hidden = 1; }

namespace {
// The steps of restore_terminal, which a stop takes as well.
Restored give_back(WayOut way) {
    Restored done;
    if (!armed || given_up) return done;
    const HandlersHeld held;
    const bool close = way == WayOut::Close;
    // In the background the shell has the terminal, in its own modes.
    if (in_foreground()) done.modes = set_attributes(saved_tty, saved_attrs);
    if (between_way_out_steps) between_way_out_steps();
    if (!done.modes && close) return done;
    const Status screen = write_all(saved_out, leave_sequence);
    if (done.modes) done.modes = screen;
    if (between_way_out_steps) between_way_out_steps();
    if (!done.modes && close) return done;
    if (!close || cursor_hidden) {
        const Status shown = write_all(saved_out, show_cursor);
        if (way != WayOut::Error || cursor_hidden) done.cursor = shown;
    }
    return done;
}
}  // namespace

Restored restore_terminal(WayOut way) {
    leaving = 1;
    return give_back(way);
}

void lend_terminal() {
    // One step for the stop handler: a stop between the mark and the change
    // would keep raw mode as the tool's and give that back at the continue,
    // without the signal characters.
    const HandlersHeld held;
    loan.tool_attrs_kept = 0;
    loan.active = 1;
    if (!armed) return;
    // Given up or in the background, the modes are the shell's; the tool
    // runs in those.
    if (!given_up && in_foreground()) (void)set_attributes(saved_tty, lent_attrs);
    (void)write_all(saved_out, mouse_off);
}

void leave_for_stop() {
    if (!armed || given_up) return;
    const HandlersHeld held;
    give_up();
}

bool return_from_stop() {
    if (!armed || leaving) return false;
    const HandlersHeld held;
    if (!in_foreground()) return false;
    const bool was_given_up = given_up;
    given_up = 0;
    if (loan.active) {
        if (was_given_up && loan.tool_attrs_kept) (void)set_attributes(saved_tty, loan.tool_attrs);
        return true;
    }
    (void)set_attributes(saved_tty, raw_attrs);
    (void)write_all(saved_out, reenter_sequence);
    return true;
}

bool claim_terminal() {
    if (!armed) return true;
    if (!in_foreground()) ::kill(0, SIGTTOU);
    const HandlersHeld held;
    if (!in_foreground()) return false;
    if (given_up) {
        (void)set_attributes(saved_tty, raw_attrs);
        given_up = 0;
        screen_overwritten = true;
    }
    return true;
}

void reclaim_terminal() {
    const HandlersHeld held;
    loan.active = 0;
    screen_overwritten = true;
    if (!armed) return;
    if (in_foreground()) {
        (void)set_attributes(saved_tty, raw_attrs);
        given_up = 0;
    } else if (!given_up) {
        give_up();
    }
}

bool take_screen_overwritten() {
    const bool was = screen_overwritten;
    screen_overwritten = false;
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
