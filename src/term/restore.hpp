#pragma once
// Putting the terminal back, the same way for every way out: the close on "q",
// the error path, an internal fault, a fatal or stopping signal. Everything
// here is async-signal-safe once armed.
#include <string_view>
#include <termios.h>

#include "term/io_error.hpp"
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
    // The error path, an internal fault, a signal: every step is tried whatever
    // failed before, and the cursor is always shown, since a frame cut short or
    // a backup tool may have hidden it.
    Emergency,
};

struct Restored {
    Status modes;   // raw mode off, the normal screen, mouse reporting off
    Status cursor;  // the cursor shown; success when it was not needed or not tried
};

// The one way back to the user's terminal, in this order: raw mode off (the
// attributes saved when it went on), the normal screen and mouse reporting off
// (`leave_sequence`, one write), then the cursor shown (`show_cursor`, a write
// of its own). Nothing when not armed.
Restored restore_terminal(WayOut way);

// After a stop: raw mode, the alternate screen and mouse reporting again.
// Nothing when not armed.
void emergency_reenter();

// A waited-for tool has the terminal from here until `reclaim_terminal`.
// Mouse reporting goes off at once: a report the terminal types into a
// tool's prompt is input to the tool (a password gone wrong). The next frame
// after the tool switches it on again.
void lend_terminal();

// The two halves of a stop (SIGTSTP), for its handler. Stopping: the terminal
// goes back to the user (restore_terminal, WayOut::Emergency); while a tool
// has it, the attributes in force, the tool's, are kept first. Continuing:
// while a tool has the terminal, those attributes go back and nothing else,
// since the tool may still be reading a line (raw mode and the screen come
// back after the tool); otherwise `emergency_reenter`. Nothing when not armed.
void leave_for_stop();
void return_from_stop();

// After another process shared the terminal (a backup tool): the raw
// attributes go back on at once, since the tool may have changed them (a
// wrapper's `stty sane`, an interrupted password prompt), and the screen
// counts as overwritten, its modes as lost (`tput rmcup`, mouse reporting
// off), until `take_screen_overwritten`. Only the mark is set when not armed.
void reclaim_terminal();
// True once after `reclaim_terminal`: the next frame must enter the alternate
// screen and turn mouse reporting on again, then write every cell.
bool take_screen_overwritten();

// A failed internal expectation: restores the terminal, writes a fault report
// whose second line is `message` to standard error, exits with status 101.
[[noreturn]] void internal_fault(std::string_view message);

// Every exception that would end the program (an allocation that failed
// included) goes to `internal_fault` with one line saying what it was.
void fault_on_terminate();

}  // namespace halvorn::term
