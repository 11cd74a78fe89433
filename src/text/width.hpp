#pragma once
// Display width of characters, independent of the user's locale.
#include <cstddef>
#include <string_view>

namespace halvorn::text {

// 0 for characters of zero width (combining marks, joiners, ...),
// 2 for East Asian wide and fullwidth characters, 1 for the rest.
// Control characters are 1: they are shown through `visible_substitute`.
int char_width(char32_t ch);
// The same from the searches of the tables alone, without the shortcuts
// char_width takes first: tests hold the shortcuts to it.
int searched_char_width(char32_t ch);

// True for the zero-width characters a cell keeps after its base character:
// combining marks, joiners, variation selectors and the like. Not the
// directional formatting characters and the line and paragraph separators:
// a terminal that acts on them would reorder or break the line it is drawn
// on, so text never brings them to the screen.
bool is_mark(char32_t ch);

// True for the directional formatting characters (ALM, LRM, RLM, the
// embeddings, overrides and isolates): a terminal that acts on them reorders
// the rest of the line.
bool is_bidi_control(char32_t ch);

// True for C0 controls, DEL and C1 controls: never to be sent to the terminal raw.
bool is_control(char32_t ch);

// A printable stand-in for a control character (e.g. U+2400 block for C0).
char32_t visible_substitute(char32_t ch);

// Number of columns `text` takes when written into cells; malformed UTF-8
// counts as U+FFFD.
std::size_t text_width(std::string_view text);

}  // namespace halvorn::text
