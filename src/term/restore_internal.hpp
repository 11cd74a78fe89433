#pragma once
// The two halves of a loan of the terminal, in the state the way out and the
// stop and continue handlers share. Only term::LentTerminal calls them, as
// one pair around a tool.
namespace halvorn::term {

// Event::Lend and Event::Reclaim of holder.hpp.
void lend_terminal();
void reclaim_terminal();

// For tests: called between the steps of restore_terminal (after the
// attributes, after the screen sequences), with the handlers held, so that a
// signal can arrive at a fixed point of a way out. Null in the program.
extern void (*between_way_out_steps)();

}  // namespace halvorn::term
