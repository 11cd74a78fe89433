#include "app/app.hpp"

namespace halvorn::app {

App make_app(SourceCatalogue sources) {
    App app;
    app.sources = std::move(sources);
    return app;
}

void App::move_up() {
    const std::size_t n = sources.size();
    if (n == 0) return;
    auto& cursor = list.selected;
    if (!cursor || *cursor == 0) {
        cursor = cursor ? n - 1 : 0;
    } else {
        cursor = *cursor - 1;
    }
}

void App::move_down() {
    const std::size_t n = sources.size();
    if (n == 0) return;
    auto& cursor = list.selected;
    if (!cursor || *cursor >= n - 1) {
        cursor = 0;
    } else {
        cursor = *cursor + 1;
    }
}

void App::toggle_selected() {
    if (list.selected && *list.selected < sources.size()) {
        sources[*list.selected].selected = !sources[*list.selected].selected;
    }
}

}  // namespace halvorn::app
