#pragma once
// The terminal lent to a tool the program waits for (cp, tar, rclone): from
// the tool's start to its end the keys typed are the tool's, and so is what
// they do. Everything a key at a tool's prompt can bring about is decided
// here or named here.
#include <csignal>
#include <optional>
#include <signal.h>

namespace halvorn::term {

// One loan, for one scope around the tool's start and the wait for its end.
//
// On entry:
// - SIGINT and SIGQUIT are ignored here, as system(3) does: Ctrl+C and
//   Ctrl+\ raise them in the whole foreground group, and they must end the
//   tool, not this process. One that arrives meanwhile is lost.
// - In the foreground the terminal's signal characters go on, the rest of
//   raw mode staying (lent_attributes, raw_mode.hpp): a tool that never
//   asks for a line (cp on a hung mount, rclone retrying a remote that
//   stopped answering) can still be ended by Ctrl+C or Ctrl+\, and Ctrl+Z
//   stops the job. Input typed before such a key is discarded with it.
// - Mouse reporting goes off: a report the terminal types into a tool's
//   prompt is input to the tool (a password gone wrong).
// - The terminal is lent (Holder::Lent, holder.hpp), which changes a stop:
//   Ctrl+Z stops the whole job, the user gets the terminal back as at any
//   stop, and the tool's attributes are kept first (in the foreground only)
//   for the continue, which writes nothing, since the tool may still be
//   reading a line. Raw mode and the screen wait for the end of the loan.
//
// At the end of the scope, on every path (a tool that never started
// included, for the mouse reporting switched off):
// - In the foreground the raw attributes go back on at once, signal
//   characters off, since the tool may have changed them (a wrapper's `stty
//   sane`, an interrupted password prompt); in the background the terminal
//   is given back as at a stop instead (Event::Reclaim).
// - The screen counts as overwritten and its modes as lost (`tput rmcup`,
//   mouse reporting off) until take_screen_overwritten: the next frame
//   enters the alternate screen and turns mouse reporting on again, then
//   writes every cell.
// - SIGINT and SIGQUIT get back the dispositions they had before.
//
// Without an armed restore (no session) only the dispositions change and
// the screen is marked; nothing is written.
class LentTerminal {
public:
    LentTerminal();
    ~LentTerminal();
    LentTerminal(const LentTerminal&) = delete;
    LentTerminal& operator=(const LentTerminal&) = delete;

private:
    friend sigset_t child_defaults(const LentTerminal* lent);

    // SIGINT and SIGQUIT, each with the disposition it had before, when it
    // could be read.
    struct Interrupt {
        int signo;
        std::optional<struct sigaction> before;
    };
    Interrupt interrupts_[2] = {{SIGINT, {}}, {SIGQUIT, {}}};
};

// The signals a child of this process is to start with at their default
// disposition (for posix_spawnattr_setsigdefault): SIGPIPE, which this
// process ignores for its own writes (set_signal_dispositions, signals.hpp),
// and, while `lent` is in force, SIGINT and SIGQUIT, unless they were
// ignored before it (by whoever started the program: nohup, trap '' INT),
// and then they stay ignored. A caught signal is back at its default after
// the exec anyway. `lent` is null for a tool that is not lent the terminal.
sigset_t child_defaults(const LentTerminal* lent = nullptr);

}  // namespace halvorn::term
