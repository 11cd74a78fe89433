#pragma once
// Turns the difference of two frames into terminal bytes.
#include <string>

#include "tui/buffer.hpp"

namespace halvorn::tui {

// Appends to `out` what turns the screen showing `previous` into `next`:
// only cells whose look changed (a blank without reverse, underline or
// strike shows only its background), a run of such blanks on the default
// background as an erase (ECH) where that is shorter than the blanks (blanks
// on any other background as blanks, since not every terminal erases in the
// pen's background), a cursor move only where the next changed cell does not
// follow the last one written, an SGR sequence only where the style changes.
// The terminal is assumed to be in the default style with the cursor at an
// unknown place before; afterwards the style may be anything (the caller
// appends its own reset). When `previous` covers another area, what the
// screen shows counts as unknown and every cell of `next` is written.
void present(const Buffer& next, const Buffer& previous, std::string& out);
// The same bytes from the full steps alone, cell by cell, without the
// shortcuts present takes (equal rows and cells skipped unclassified, runs
// of changed ASCII cells written as bytes, a blank run's end found once):
// tests hold present to it.
void present_cell_by_cell(const Buffer& next, const Buffer& previous, std::string& out);

}  // namespace halvorn::tui
