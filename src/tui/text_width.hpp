#pragma once
// Display width of characters, independent of the user's locale.
#include <cstddef>
#include <string>
#include <string_view>

namespace halvorn::tui {

// 0 for characters of zero width (combining marks, joiners, ...),
// 2 for East Asian wide and fullwidth characters, 1 for the rest.
// Control characters are 1: they are shown through `visible_substitute`.
int char_width(char32_t ch);

// True for the zero-width characters a cell keeps after its base character:
// combining marks, joiners, variation selectors and the like. Not the
// directional formatting characters and the line and paragraph separators:
// a terminal that acts on them would reorder or break the line it is drawn
// on, so text never brings them to the screen.
bool is_mark(char32_t ch);

// True for C0 controls, DEL and C1 controls: never to be sent to the terminal raw.
bool is_control(char32_t ch);

// A printable stand-in for a control character (e.g. U+2400 block for C0).
char32_t visible_substitute(char32_t ch);

// Decodes one UTF-8 scalar from `text` starting at `pos`, advancing `pos`.
// Malformed input yields U+FFFD and advances by at least one byte.
char32_t next_scalar(std::string_view text, std::size_t& pos);

// Appends the UTF-8 encoding of `ch` to `out`.
void append_utf8(std::string& out, char32_t ch);

// Number of columns `text` takes when written into cells.
std::size_t text_width(std::string_view text);

}  // namespace halvorn::tui
