#include "term/signals.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "term/restore.hpp"

namespace halvorn::term {

namespace {

int pipe_fds[2] = {-1, -1};
volatile sig_atomic_t resumed = 0;
// Counts the continues that reached on_continue.
volatile sig_atomic_t continues = 0;

void wake() {
    if (pipe_fds[1] < 0) return;
    char byte = 1;
    // A full pipe already holds a pending wake-up.
    [[maybe_unused]] ssize_t n = ::write(pipe_fds[1], &byte, 1);
}

bool ensure_pipe() { return pipe_fds[0] >= 0 || ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) == 0; }

bool install(int signo, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    return ::sigaction(signo, &sa, nullptr) == 0;
}

// Whoever started us ignoring a signal (nohup, trap '' HUP) wants it to pass
// by: it stays ignored, and the tools inherit that as well.
bool install_unless_ignored(int signo, void (*handler)(int), int flags) {
    struct sigaction current {};
    if (::sigaction(signo, nullptr, &current) != 0) return false;
    if (current.sa_handler == SIG_IGN) return true;
    return install(signo, handler, flags);
}

// Delivers `signo` again with its default action, from inside its handler.
void raise_default(int signo) {
    install(signo, SIG_DFL, 0);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signo);
}

extern "C" void on_winch(int) {
    const int saved = errno;
    wake();
    errno = saved;
}

extern "C" void on_fatal(int signo) {
    (void)restore_terminal(WayOut::Emergency);
    raise_default(signo);
}

// In the foreground the terminal comes back and the event read wakes with
// the whole screen to be repainted. In the background nothing changes, but
// the event read wakes too: its next frame stops the job again until `fg`
// (claim_terminal).
void come_back() {
    if (return_from_stop()) resumed = 1;
    wake();
}

extern "C" void on_continue(int) {
    const int saved = errno;
    continues = continues + 1;
    come_back();
    errno = saved;
}

// SIGTSTP, and SIGTTIN and SIGTTOU (a read or a change of the terminal from
// the background, or claim_terminal): the terminal goes back to the user
// first, whichever stops the job.
extern "C" void on_stop(int signo) {
    const int saved = errno;
    leave_for_stop();
    const sig_atomic_t before = continues;
    raise_default(signo);  // stops here until SIGCONT, whose handler comes back
    install(signo, on_stop, SA_RESTART);
    // Linux drops the stop of an orphaned process group (a program a terminal
    // window started itself), and no continue follows; nor does one reach
    // on_continue where SIGCONT was ignored at the start.
    if (continues == before) come_back();
    errno = saved;
}

}  // namespace

int wake_fd() {
    ensure_pipe();
    return pipe_fds[0];
}

void drain_wake_fd() {
    char sink[64];
    while (pipe_fds[0] >= 0 && ::read(pipe_fds[0], sink, sizeof sink) > 0) {
    }
}

bool install_winch_handler() { return ensure_pipe() && install(SIGWINCH, on_winch, SA_RESTART); }

bool set_signal_dispositions() {
    bool ok = install(SIGPIPE, SIG_IGN, 0);
    ok = install(SIGCHLD, SIG_DFL, 0) && ok;
    ok = ensure_pipe() && ok;
    for (int signo : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) ok = install_unless_ignored(signo, on_fatal, 0) && ok;
    for (int signo : {SIGTSTP, SIGTTIN, SIGTTOU}) ok = install_unless_ignored(signo, on_stop, SA_RESTART) && ok;
    ok = install_unless_ignored(SIGCONT, on_continue, SA_RESTART) && ok;
    sigset_t none;
    sigemptyset(&none);
    return ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0 && ok;
}

bool take_resumed() {
    if (!resumed) return false;
    resumed = 0;
    return true;
}

}  // namespace halvorn::term
