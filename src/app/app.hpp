#pragma once
// The application state and its rules: cursor moves with wrap-around and the toggle.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/catalogue.hpp"
#include "tui/list_state.hpp"

namespace halvorn::app {

inline constexpr std::string_view help_text = "Leertaste = Toggle | 'b' = Backup | 'q' = Exit";

struct App {
    SourceCatalogue sources;
    tui::ListState list{0, 0};  // list_cursor (`selected`) and scroll_offset (`offset`)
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
