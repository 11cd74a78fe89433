#pragma once
// Putting the terminal back from anywhere: the error path, an internal fault,
// a fatal signal. Everything here is async-signal-safe once armed.
#include <string_view>
#include <termios.h>

#include "term/sequences.hpp"

namespace halvorn::term {

// Remembers what to restore: the attributes to write back to `tty_fd` and the
// descriptor the screen sequences go to.
void arm_restore(int tty_fd, const struct termios& saved, int out_fd);
// After a stop: raw mode, the alternate screen and mouse reporting again.
// Nothing when not armed. Async-signal-safe.
void emergency_reenter();
// After another process shared the terminal (a backup tool): the raw
// attributes go back on at once, since the tool may have changed them (a
// wrapper's `stty sane`, an interrupted password prompt), and the screen
// counts as overwritten until `take_screen_overwritten`. Only the mark is set
// when not armed.
void reclaim_terminal();
// True once after `reclaim_terminal`: the next frame must write every cell.
bool take_screen_overwritten();
// Forgets it again (after a clean close).
void disarm_restore();
// Best effort: writes the saved attributes back and the restore sequence out;
// failures are ignored. Nothing when not armed. Async-signal-safe.
void emergency_restore();

// A failed internal expectation: restores the terminal, writes a fault report
// whose second line is `message` to standard error, exits with status 101.
[[noreturn]] void internal_fault(std::string_view message);

// Every exception that would end the program (an allocation that failed
// included) goes to `internal_fault` with one line saying what it was.
void fault_on_terminate();

}  // namespace halvorn::term
