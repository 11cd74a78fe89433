#pragma once
// The application state and its rules: cursor moves with wrap-around and the toggle.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/catalogue.hpp"

namespace halvorn::app {

inline constexpr std::string_view help_text = "Leertaste = Toggle | 'b' = Backup | 'q' = Exit";

// The list's highlighted row and first shown row, as the list widget sees them.
struct ListState {
    std::optional<std::size_t> selected = 0;
    std::size_t offset = 0;
};

struct App {
    SourceCatalogue sources;
    ListState list;  // list_cursor and scroll_offset
    std::string status{help_text};

    std::optional<std::size_t>& list_cursor() { return list.selected; }
    const std::optional<std::size_t>& list_cursor() const { return list.selected; }
    std::size_t scroll_offset() const { return list.offset; }

    void move_up();
    void move_down();
    void toggle_selected();
    void set_status(std::string text) { status = std::move(text); }
};

App make_app(SourceCatalogue sources);

}  // namespace halvorn::app
