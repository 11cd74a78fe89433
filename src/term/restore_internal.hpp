#pragma once
// The two halves of a loan of the terminal, in the state the way out and the
// stop and continue handlers share. Only term::LentTerminal calls them, as
// one pair around a tool.
namespace halvorn::term {

// Marks the terminal lent, then (when armed) turns its signal characters on
// in the foreground (lent_attributes) and mouse reporting off.
void lend_terminal();

// Ends the loan: in the foreground the raw attributes back on, in the
// background the terminal given back as at a stop (when armed); the screen
// marked as overwritten in any case.
void reclaim_terminal();

// For tests: called between the steps of restore_terminal (after the
// attributes, after the screen sequences), with the handlers held, so that a
// signal can arrive at a fixed point of a way out. Null in the program.
extern void (*between_way_out_steps)();

}  // namespace halvorn::term
