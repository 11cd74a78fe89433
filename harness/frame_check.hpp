#pragma once
// Checks of what the frame writer sends, shared by tests and fuzz targets:
// plain return values, no test framework, so both can report them their way.
#include <string>
#include <string_view>

#include "harness/vterm_screen.hpp"
#include "tui/buffer.hpp"

namespace halvorn::testing {

// Empty when `bytes` hold only CSI sequences (ESC '[' digits ';' ':' final)
// and well-formed UTF-8 of printable characters; else what is wrong where.
// A raw control would move the cursor or worse.
std::string malformed_output(std::string_view bytes);

// Whether `bytes` hold an erase of characters (ECH, "\033[nX").
bool has_erase(std::string_view bytes);

// Empty when every erase of characters (ECH) in `bytes` is written with the
// default background in the pen (SGR followed from the default state); else
// where the first one is not. Terminals without background-colour erase fill
// erased cells with the default background whatever the pen holds.
std::string erase_off_default_background(std::string_view bytes);

// A blank without reverse, underline or strike-through: all it shows is its
// background, whatever its foreground and other attributes.
bool bare_blank(const tui::Cell& cell);

// Empty when the screen shows `frame` at the frame's own place; else the
// first cell that differs and how. Compared per cell: the character with its
// marks (a blank matches a cell never written), its width by text::char_width, foreground,
// background, bold, italic, underline, reverse; of a bare blank only what shows:
// the background, and neither reverse nor underline. The right half of a wide
// character shows in its left half's style, so only its place is checked.
// The frame must be one built through Buffer's own methods (no half-wide
// leftovers, no controls), and its characters ones whose width the emulator
// agrees on.
std::string screen_mismatch(const VtermScreen& screen, const tui::Buffer& frame);

// Empty when every row of the screen shows the characters of the same row of
// `frame` (blanks included); else the first row that differs. For terminals
// whose colours cannot be held to the frame's.
std::string text_mismatch(const VtermScreen& screen, const tui::Buffer& frame);

}  // namespace halvorn::testing
