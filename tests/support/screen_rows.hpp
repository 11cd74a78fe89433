#pragma once
// Expected rows of the program's screen, shared by the layout tests and the
// end-to-end tests, so each spells a border or the first title once.
#include <cstddef>
#include <string>
#include <string_view>

namespace halvorn::testing {

// The title of the first screen, before any backup run.
inline constexpr std::string_view help_title = " Halvorn | Leertaste = Toggle | 'b' = Backup | 'q' = Exit ";

inline std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.append(s);
    return out;
}

// The top row of a box `width` columns wide with `title` (one column a
// character, at most width - 2 of them) in its border.
inline std::string box_top(std::string_view title, std::size_t width) {
    std::size_t columns = 0;
    for (const char c : title) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return "┌" + std::string(title) + repeat("─", width - 2 - columns) + "┐";
}

// The bottom row of a box `width` columns wide.
inline std::string box_bottom(std::size_t width) { return "└" + repeat("─", width - 2) + "┘"; }

}  // namespace halvorn::testing
