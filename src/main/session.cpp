#include "main/session.hpp"

#include <unistd.h>

#include "app/exists.hpp"
#include "term/restore.hpp"
#include "term/sequences.hpp"
#include "term/signals.hpp"
#include "ui/screen.hpp"

namespace halvorn {

term::Status open_session(TerminalSession& session) {
    if (term::Status s = session.raw.enable(); !s) return s;
    term::arm_restore(session.raw.fd(), session.raw.saved(), session.out.fd());
    // A size change before the first event read must not be lost.
    if (!term::install_winch_handler()) return term::last_os_error();
    session.out.write(term::enter_alt_screen);
    session.out.write(term::mouse_on);
    if (term::Status s = session.out.flush(); !s) return s;
    auto terminal = tui::Terminal::create(session.out, session.out.fd());
    if (!terminal) return terminal.error();
    session.terminal = std::move(*terminal);
    return {};
}

term::Status close_session(TerminalSession& session) {
    if (term::Status s = session.raw.disable(); !s) return s;
    session.out.write(term::leave_alt_screen);
    session.out.write(term::mouse_off);
    if (term::Status s = session.out.flush(); !s) return s;
    term::disarm_restore();
    session.terminal.reset();
    return {};
}

term::Status redraw(TerminalSession& session, app::App& app) {
    // Whatever the screen showed was lost while the process was stopped.
    if (term::take_resumed()) session.terminal->invalidate();
    // A backup tool had the terminal since the last frame and may have written anywhere.
    if (term::take_screen_overwritten()) session.terminal->repaint_all();
    return session.terminal->draw(
        [&app](tui::Frame& frame) { ui::draw_screen(frame, app, app::existence_marks(app.sources)); });
}

term::Result<term::Event> read_event(TerminalSession& session) {
    if (!session.events) session.events = std::make_unique<term::EventReader>(session.raw.fd());
    return session.events->read();
}

void abandon_session(TerminalSession& session) {
    session.terminal.reset();
    // The saved attributes go back with the screen sequences in one place.
    term::emergency_restore();
    term::disarm_restore();
}

}  // namespace halvorn
