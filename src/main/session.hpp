#pragma once
// The terminal session the whole user interface runs in: raw mode, the
// alternate screen and mouse reporting in force, and the terminal object.
#include <memory>
#include <string_view>

#include "app/app.hpp"
#include "base/io_error.hpp"
#include "main/terminal.hpp"
#include "term/event_reader.hpp"
#include "term/output.hpp"
#include "term/raw_mode.hpp"
#include "ui/screen.hpp"

namespace halvorn {

struct TerminalSession {
    term::RawMode raw;
    term::Output out{1};
    std::unique_ptr<Terminal> terminal;
    std::unique_ptr<term::EventReader> events;  // made at the first read
    ui::RowStorage rows;                        // each frame's rows are built here
};

// Raw mode, alternate screen and mouse reporting (one flush), then the terminal object.
base::Status open_session(TerminalSession& session);

// Raw mode off, normal screen, mouse reporting off, then the cursor shown when
// a frame hid it; an error of the first three is returned, one of the cursor
// is reported on standard error and otherwise ignored.
base::Status close_session(TerminalSession& session);

// One frame of `app`.
base::Status redraw(TerminalSession& session, app::App& app);

// Blocks until the next terminal event.
base::Result<term::Event> read_event(TerminalSession& session);

// Best-effort restore before an error report: raw mode off, the normal screen
// and mouse reporting off and the cursor shown, whatever failed on the way. A
// failure to show the cursor is reported only when a frame had hidden it.
void abandon_session(TerminalSession& session);

}  // namespace halvorn
