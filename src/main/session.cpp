#include "main/session.hpp"

#include <string>
#include <unistd.h>

#include "app/exists.hpp"
#include "term/output.hpp"
#include "term/restore.hpp"
#include "term/sequences.hpp"
#include "term/signals.hpp"
#include "ui/screen.hpp"

namespace halvorn {

namespace {
void report_cursor_failure(const base::Status& shown) {
    if (shown) return;
    const std::string line = "Failed to show the cursor: " + base::display_form(shown.error()) + "\n";
    (void)term::write_all(STDERR_FILENO, line);
}
}  // namespace

base::Status open_session(TerminalSession& session) {
    if (base::Status s = session.raw.enable(); !s) return s;
    term::arm_restore(session.raw.fd(), session.raw.saved(), session.out.fd());
    // A size change before the first event read must not be lost.
    if (!term::install_winch_handler()) return base::last_os_error();
    session.out.write(term::enter_alt_screen);
    session.out.write(term::mouse_on);
    if (base::Status s = session.out.flush(); !s) return s;
    auto terminal = Terminal::create(session.out, session.out.fd());
    if (!terminal) return terminal.error();
    session.terminal = std::move(*terminal);
    return {};
}

base::Status close_session(TerminalSession&) {
    const term::Restored restored = term::restore_terminal(term::WayOut::Close);
    if (!restored.modes) return restored.modes;
    term::disarm_restore();
    report_cursor_failure(restored.cursor);
    return {};
}

base::Status redraw(TerminalSession& session, app::App& app) {
    // In the background the screen is the shell's: no frame. The continue
    // that brings the program to the foreground wakes the loop again.
    if (!term::claim_terminal()) return {};
    // Whatever the screen showed was lost while the process was stopped.
    if (term::take_resumed()) session.terminal->invalidate();
    // A backup tool had the terminal since the last frame: it may have written
    // anywhere and switched the modes off (a wrapper's `tput rmcup`, mouse
    // reporting off), and mouse reporting was off for it anyway
    // (term::LentTerminal). The start sequences go out again ahead of the
    // frame: the alternate screen and mouse reporting are re-established here.
    // The switch clears the alternate screen, and the frame rewrites every cell.
    // Leaving first brings the normal screen's cursor back, so the switch saves
    // that one: a terminal with one saved cursor for both screens (libvterm)
    // would otherwise keep the frame's and put the shell there on the way out.
    // Where the tool left the alternate screen, the leave only returns the
    // cursor to where it was saved. The modes that move cells (insert,
    // origin, scroll region) go off first: the leave's cursor restore would
    // count from a scroll region in origin mode and save a wrong cursor again.
    if (term::take_screen_overwritten()) {
        session.out.write(term::frame_modes_reset);
        session.out.write(term::leave_alt_screen);
        session.out.write(term::reenter_sequence);
        session.terminal->repaint_all();
    }
    return session.terminal->draw(
        [&](tui::Frame& frame) { ui::draw_screen(frame, app, app::existence_marks(app.sources), session.rows); });
}

base::Result<term::Event> read_event(TerminalSession& session) {
    if (!session.events) session.events = std::make_unique<term::EventReader>(session.raw.fd());
    return session.events->read();
}

void abandon_session(TerminalSession&) {
    const term::Restored restored = term::restore_terminal(term::WayOut::Error);
    term::disarm_restore();
    report_cursor_failure(restored.cursor);
}

}  // namespace halvorn
