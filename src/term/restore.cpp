#include "term/restore.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>
#include <unistd.h>

#include "term/output.hpp"

namespace halvorn::term {

namespace {
// Plain globals read by a signal handler: written only while no handler can
// see a half-written state (armed is set last, cleared first).
struct termios saved_attrs;
struct termios raw_attrs;
int saved_tty = -1;
int saved_out = -1;
volatile sig_atomic_t armed = 0;
bool screen_overwritten = false;
}  // namespace

void arm_restore(int tty_fd, const struct termios& saved, int out_fd) {
    armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    saved_attrs = saved;
    raw_attrs = saved;
    ::cfmakeraw(&raw_attrs);
    raw_attrs.c_cc[VMIN] = 1;
    raw_attrs.c_cc[VTIME] = 0;
    saved_tty = tty_fd;
    saved_out = out_fd;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    armed = 1;
}

void disarm_restore() { armed = 0; }

namespace {
void write_best_effort(std::string_view rest) {
    while (!rest.empty()) {
        ssize_t n = ::write(saved_out, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}
}  // namespace

void emergency_restore() {
    if (!armed) return;
    ::tcsetattr(saved_tty, TCSANOW, &saved_attrs);
    write_best_effort(restore_sequence);
}

void emergency_reenter() {
    if (!armed) return;
    ::tcsetattr(saved_tty, TCSANOW, &raw_attrs);
    write_best_effort(reenter_sequence);
}

void reclaim_terminal() {
    screen_overwritten = true;
    if (!armed) return;
    while (::tcsetattr(saved_tty, TCSANOW, &raw_attrs) != 0 && errno == EINTR) {
    }
}

bool take_screen_overwritten() {
    const bool was = screen_overwritten;
    screen_overwritten = false;
    return was;
}

void internal_fault(std::string_view message) {
    emergency_restore();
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
