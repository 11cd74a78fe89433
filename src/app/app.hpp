#pragma once
// The application state and its rules: cursor moves with wrap-around and the toggle.
#include <cstddef>
#include <optional>
#include <string>

#include "app/catalogue.hpp"

namespace halvorn::app {

struct App {
    SourceCatalogue sources;
    std::optional<std::size_t> list_cursor{0};  // the highlighted row
    std::size_t scroll_offset = 0;              // the first row shown; only the screen moves it
    std::string status;

    void move_up();
    void move_down();
    void toggle_selected();
    void set_status(std::string text) { status = std::move(text); }
};

// The state at start: cursor and window on the first row, `status` the
// screen's first message (its help text, which the screen's words hold).
App make_app(SourceCatalogue sources, std::string status);

}  // namespace halvorn::app
