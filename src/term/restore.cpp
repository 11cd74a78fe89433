#include "term/restore.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>
#include <unistd.h>

#include "term/output.hpp"
#include "term/raw_mode.hpp"

namespace halvorn::term {

namespace {
// Plain globals read by a signal handler: written only while no handler can
// see a half-written state (armed is set last, cleared first).
struct termios saved_attrs;
struct termios raw_attrs;
int saved_tty = -1;
int saved_out = -1;
volatile sig_atomic_t armed = 0;
volatile sig_atomic_t cursor_hidden = 0;
bool screen_overwritten = false;
// Set while a waited-for tool has the terminal; the attributes it had at a
// stop, kept for the continue.
volatile sig_atomic_t lent = 0;
struct termios tool_attrs;
volatile sig_atomic_t tool_attrs_kept = 0;
}  // namespace

void arm_restore(int tty_fd, const struct termios& saved, int out_fd) {
    armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    saved_attrs = saved;
    raw_attrs = raw_attributes(saved);
    saved_tty = tty_fd;
    saved_out = out_fd;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    armed = 1;
}

void disarm_restore() { armed = 0; }

void note_cursor_hidden() { cursor_hidden = 1; }

Restored restore_terminal(WayOut way) {
    Restored done;
    if (!armed) return done;
    const bool close = way == WayOut::Close;
    done.modes = set_attributes(saved_tty, saved_attrs);
    if (!done.modes && close) return done;
    const Status screen = write_all(saved_out, leave_sequence);
    if (done.modes) done.modes = screen;
    if (!done.modes && close) return done;
    if (!close || cursor_hidden) done.cursor = write_all(saved_out, show_cursor);
    return done;
}

void emergency_reenter() {
    if (!armed) return;
    (void)set_attributes(saved_tty, raw_attrs);
    (void)write_all(saved_out, reenter_sequence);
}

void lend_terminal() {
    lent = 1;
    if (!armed) return;
    (void)write_all(saved_out, mouse_off);
}

void leave_for_stop() {
    if (!armed) return;
    tool_attrs_kept = lent && ::tcgetattr(saved_tty, &tool_attrs) == 0;
    (void)restore_terminal(WayOut::Emergency);
}

void return_from_stop() {
    if (!lent) {
        emergency_reenter();
        return;
    }
    if (armed && tool_attrs_kept) (void)set_attributes(saved_tty, tool_attrs);
}

void reclaim_terminal() {
    lent = 0;
    screen_overwritten = true;
    if (!armed) return;
    (void)set_attributes(saved_tty, raw_attrs);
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
