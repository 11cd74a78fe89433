#include "main/event_loop.hpp"

#include "backup/run_backup.hpp"

namespace halvorn {

Action dispatch(const term::Event& event, app::App& app) {
    const auto* key = std::get_if<term::KeyEvent>(&event);
    if (key == nullptr) return Action::None;
    switch (key->code) {
    case term::KeyCode::Up: app.move_up(); return Action::None;
    case term::KeyCode::Down: app.move_down(); return Action::None;
    case term::KeyCode::Char:
        switch (key->ch) {
        case U' ': app.toggle_selected(); return Action::None;
        case U'b': return Action::Backup;
        case U'q': return Action::Quit;
        default: return Action::None;
        }
    default: return Action::None;
    }
}

term::Status event_loop(TerminalSession& session, app::App& app, std::string_view home_dir) {
    for (;;) {
        if (term::Status s = redraw(session, app); !s) return s;
        term::Result<term::Event> event = read_event(session);
        if (!event) return event.error();
        switch (dispatch(*event, app)) {
        case Action::None: break;
        case Action::Quit: return close_session(session);
        case Action::Backup:
            if (term::Status s = backup::run_backup(app, home_dir, [&] { return redraw(session, app); }); !s) return s;
            break;
        }
    }
}

}  // namespace halvorn
