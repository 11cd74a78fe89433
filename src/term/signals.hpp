#pragma once
// Signals that reach the event loop, stop or end the process, and every
// disposition the process sets. Handlers only make async-signal-safe calls:
// write and poll (write_all), tcgetattr, tcsetattr, tcgetpgrp, getpgrp,
// sigprocmask, sigaction, raise.

namespace halvorn::term {

// The read end of the self-pipe that a signal writes to so that a blocking
// event read wakes up. Created on first use; close-on-exec, non-blocking.
int wake_fd();
// Empties the self-pipe after a wake-up.
void drain_wake_fd();

// Window size changes wake the event read.
bool install_winch_handler();

// Every process-wide disposition, once at the start, before the session:
// - SIGPIPE ignored: a vanished terminal must fail a write, not kill the
//   process. The tools start with it at its default (child_defaults).
// - SIGCHLD at its default: an ignored SIGCHLD survives exec from a parent
//   that set it; the kernel would then reap every tool itself, and no run
//   could learn how one ended.
// - SIGTERM, SIGHUP, SIGINT and SIGQUIT restore the terminal and then end
//   the process by the same signal, so that closing the window or a kill
//   still leaves a usable shell behind. SIGTSTP, SIGTTIN and SIGTTOU restore
//   the terminal and stop; on SIGCONT in the foreground, raw mode, the
//   alternate screen and mouse reporting come back and the event read wakes
//   with the whole screen to be repainted. While a backup tool has the
//   terminal (term::LentTerminal), SIGINT and SIGQUIT are the tool's and
//   pass this process by, and continuing gives back the tool's attributes
//   instead, the rest waiting for the tool's end. A continue in the
//   background changes nothing (term::return_from_stop,
//   term::claim_terminal). A signal that was ignored when the program
//   started stays ignored.
// - Then the signal mask emptied. A mask survives exec: whoever started the
//   program (a launcher, a service manager, a thread that blocked signals
//   before it forked) may have left SIGWINCH, SIGTERM, SIGHUP, SIGTSTP or
//   SIGCONT blocked, and then a resize, a kill or a stop would wait for
//   good. The program blocks nothing of its own outside its short critical
//   sections, so it starts with an empty mask, as its tools do. Only now
//   does a signal that was held back pending meet its handler.
// SIGWINCH comes with the session (install_winch_handler), whose event read
// its wake-ups are for. False when a disposition could not be set.
bool set_signal_dispositions();

// True once after the process continued from a stop: the screen was lost.
bool take_resumed();

}  // namespace halvorn::term
