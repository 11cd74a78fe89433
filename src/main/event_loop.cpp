/*
 * Drives the interface. Each pass of event_loop draws a frame, blocks for one event and lets
 * dispatch turn it into an Action that changes the App, quits or starts a backup. During a backup,
 * run_backup_shown redraws from the phase callback. It leaves the outcome text as the status for
 * the loop's next frame. The first failed Status ends the loop and goes back to the caller.
 */
#include "main/event_loop.hpp"

#include "ui/words.hpp"

namespace halvorn {

namespace {

// Merges several lambdas into one visitor, so that outcome_text can give std::visit one callable
// per outcome alternative.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// clang 14 does not deduce aggregate template arguments by itself.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// A backup run with its phases shown at once; its outcome is shown by the
// loop's next frame.
base::Status run_backup_shown(TerminalSession& session, app::App& app, std::string_view home_dir) {
    base::Result<backup::Outcome> outcome = backup::run_backup(app.sources, home_dir, [&](backup::Phase phase) {
        app.set_status(std::string(phase_text(phase)));
        return redraw(session, app);
    });
    // An error of the run is returned as it is; the status line keeps the last phase text.
    if (!outcome) return outcome.error();
    app.set_status(outcome_text(*outcome));
    return {};
}

}  // namespace

// Only key events act. Mouse, resize, focus, paste and control-string events give None, and the
// loop still redraws, so a ResizeEvent leads to a frame that re-measures.
Action dispatch(const term::Event& event, app::App& app) {
    const auto* key = std::get_if<term::KeyEvent>(&event);
    if (key == nullptr) return Action::None;
    switch (key->code) {
    case term::KeyCode::Up: app.move_up(); return Action::None;
    case term::KeyCode::Down: app.move_down(); return Action::None;
    case term::KeyCode::Char:
        // The characters compare exactly, so "B" or "Q" do nothing.
        switch (key->ch) {
        case U' ': app.toggle_selected(); return Action::None;
        case U'b': return Action::Backup;
        case U'q': return Action::Quit;
        default: return Action::None;
        }
    default: return Action::None;
    }
}

std::string_view phase_text(backup::Phase phase) {
    switch (phase) {
    case backup::Phase::Begin: return ui::words::run_begins;
    case backup::Phase::Uploading: return ui::words::run_uploads;
    }
    // Reached only for a value outside the enum; it gives an empty status.
    return {};
}

std::string outcome_text(const backup::Outcome& outcome) {
    return std::visit(Overloaded{
                          [](const backup::Uploaded& up) { return ui::words::uploaded(up.copied_count); },
                          [](const backup::UploadFailed&) { return std::string(ui::words::upload_failed); },
                          [](const backup::CopyOrPackFailed&) { return std::string(ui::words::copy_or_pack_failed); },
                          [](const backup::NothingToCopy&) { return std::string(ui::words::nothing_to_copy); },
                      },
                      outcome);
}

base::Status event_loop(TerminalSession& session, app::App& app, std::string_view home_dir) {
    for (;;) {
        if (base::Status s = redraw(session, app); !s) return s;
        base::Result<term::Event> event = read_event(session);
        if (!event) return event.error();
        switch (dispatch(*event, app)) {
        case Action::None: break;
        // The loop ends here whether or not the close succeeds; its Status is the loop's result.
        case Action::Quit: return close_session(session);
        case Action::Backup:
            // On success the next pass draws the frame that shows the outcome.
            if (base::Status s = run_backup_shown(session, app, home_dir); !s) return s;
            break;
        }
    }
}

}  // namespace halvorn
