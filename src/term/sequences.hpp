#pragma once
// The xterm control sequences the session writes.
#include <string_view>

namespace halvorn::term {

inline constexpr std::string_view enter_alt_screen = "\033[?1049h";
// Press/release (1000), drag (1002), all motion (1003), urxvt (1015) and SGR (1006) reports.
inline constexpr std::string_view mouse_on = "\033[?1000h\033[?1002h\033[?1003h\033[?1015h\033[?1006h";
inline constexpr std::string_view leave_alt_screen = "\033[?1049l";
inline constexpr std::string_view mouse_off = "\033[?1006l\033[?1015l\033[?1003l\033[?1002l\033[?1000l";
inline constexpr std::string_view show_cursor = "\033[?25h";
inline constexpr std::string_view hide_cursor = "\033[?25l";

// Modes another program may leave that move where a frame's cells land:
// insert mode off (IRM, cells would push the rest of the row right), origin
// mode off (DECOM, cursor moves would count from a scroll region's top) and
// the scroll region back to the whole screen (DECSTBM). A frame positions
// every cell absolutely, so these three are all it needs.
inline constexpr std::string_view frame_modes_reset = "\033[4l\033[?6l\033[r";

// Prebuilt for signal handlers, which cannot assemble strings: the screen part
// of every way out (the cursor follows on its own) and of coming back after a stop.
inline constexpr std::string_view leave_sequence =
    "\033[?1049l\033[?1006l\033[?1015l\033[?1003l\033[?1002l\033[?1000l";
inline constexpr std::string_view reenter_sequence =
    "\033[?1049h\033[?1000h\033[?1002h\033[?1003h\033[?1015h\033[?1006h";

static_assert(leave_sequence.substr(0, 8) == leave_alt_screen && leave_sequence.substr(8) == mouse_off);
static_assert(reenter_sequence.substr(0, 8) == enter_alt_screen && reenter_sequence.substr(8) == mouse_on);
static_assert(mouse_on.size() == 40 && mouse_off.size() == 40);

}  // namespace halvorn::term
