/*
 * Builds the starting state and keeps the row rules: the cursor moves over the source rows and
 * wraps at both ends, and the toggle flips the selection of the highlighted row.
 */
#include "app/app.hpp"

namespace halvorn::app {

App make_app(SourceCatalogue sources, std::string status) {
    App app;
    app.sources = std::move(sources);
    app.status = std::move(status);
    return app;
}

void App::move_up() {
    const std::size_t n = sources.size();
    if (n == 0) return;
    auto& cursor = list_cursor;
    // An absent cursor lands on row 0 whichever way it moves; from row 0, moving up wraps to the
    // last row (nine rows give 8).
    if (!cursor || *cursor == 0) {
        cursor = cursor ? n - 1 : 0;
    } else {
        cursor = *cursor - 1;
    }
}

void App::move_down() {
    const std::size_t n = sources.size();
    if (n == 0) return;
    auto& cursor = list_cursor;
    if (!cursor || *cursor >= n - 1) {
        cursor = 0;
    } else {
        cursor = *cursor + 1;
    }
}

void App::toggle_selected() {
    if (list_cursor && *list_cursor < sources.size()) {
        sources[*list_cursor].selected = !sources[*list_cursor].selected;
    }
}

}  // namespace halvorn::app
