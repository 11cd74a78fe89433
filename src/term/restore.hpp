#pragma once
// Putting the terminal back, the same way for every way out: the close on "q",
// the error path, an internal fault, a fatal or stopping signal. Everything
// here is async-signal-safe once armed.
#include <string_view>
#include <termios.h>

#include "base/io_error.hpp"
#include "term/sequences.hpp"

namespace halvorn::term {

// Remembers what to restore: the attributes to write back to `tty_fd` and the
// descriptor the screen sequences go to.
void arm_restore(int tty_fd, const struct termios& saved, int out_fd);
// Forgets it again (after a clean close).
void disarm_restore();

// A frame wrote "hide cursor": the close must show it again.
void note_cursor_hidden();

enum class WayOut {
    // "q": the first failure among the modes ends it (the caller takes the
    // error path, which restores again); the cursor is shown only when a frame
    // hid it.
    Close,
    // An internal fault, a signal: every step is tried whatever failed
    // before, and the cursor is always shown, since a frame cut short or a
    // backup tool may have hidden it.
    Emergency,
    // The error path: as an emergency, but a failure to show the cursor
    // counts (and is reported) only when a frame hid it; before that, there
    // was no hidden cursor to fail on.
    Error,
};

struct Restored {
    base::Status modes;   // raw mode off, the normal screen, mouse reporting off
    base::Status cursor;  // the cursor shown; success when it was not needed or not tried
};

// The entry points below carry out one event each of the table in
// holder.hpp, with SIGTSTP, SIGTTIN, SIGTTOU and SIGCONT held, so that the
// stop and continue handlers run before or after it, never inside. A stop
// handler stopped inside its own change would, once continued, stop itself
// for good; so the attributes change only while this process group is in
// the foreground. A wrapper that does not `exec` the program (`sh -c
// 'halvorn; …'`) brings that about: it stops first, its shell takes the
// terminal, and the program's stop meets the terminal in the background.

// The one way back to the user's terminal (Event::WayOut), in this order:
// raw mode off (the attributes saved when it went on; in the foreground
// only), the normal screen and mouse reporting off (`leave_sequence`, one
// write), then the cursor shown (`show_cursor`, a write of its own). Nothing
// when not armed or when a stop gave the terminal back already.
Restored restore_terminal(WayOut way);

// The two halves of a stop, for the handlers of SIGTSTP, SIGTTIN and SIGTTOU
// (Event::Stop: the terminal back to the user, WayOut::Emergency) and of
// SIGCONT (Event::Continue). `return_from_stop` returns whether the program
// has the terminal again (its screen must be repainted).
void leave_for_stop();
bool return_from_stop();

// Before a frame, in the main flow: whether the terminal is the program's
// (Event::Claim). In the background (continued there by `bg`, or left
// running when the shell took the terminal from a stopped wrapper) the whole
// process group first stops by SIGTTOU: the shell sees the job stopped, the
// stop handler hands the screen back, and `fg` continues the job in the
// foreground, where the continue brings the modes back. Still in the
// background after that (continued there again, whose continue wakes the
// event read for the next try; or an orphaned process group, where nothing
// stops), no frame may be drawn (Event::ClaimAgain).
bool claim_terminal();

// True once after a tool had the terminal (the end of a LentTerminal), or
// after `claim_terminal` took it back from a stop no continue followed: the
// next frame must enter the alternate screen and turn mouse reporting on
// again, then write every cell.
bool take_screen_overwritten();

// A failed internal expectation: restores the terminal, writes a fault report
// whose second line is `message` to standard error, exits with status 101.
[[noreturn]] void internal_fault(std::string_view message);

// Every exception that would end the program (an allocation that failed
// included) goes to `internal_fault` with one line saying what it was.
void fault_on_terminate();

}  // namespace halvorn::term
