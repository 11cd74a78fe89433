#pragma once
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "backup/run_backup.hpp"
#include "main/session.hpp"
#include "term/event.hpp"

namespace halvorn {

enum class Action { None, Quit, Backup };

// What a terminal event does to the state; keys are told apart by their code
// only, so modifiers do not matter ("q" with Ctrl or Alt still quits).
Action dispatch(const term::Event& event, app::App& app);

// The status a backup run shows while in `phase`, and once it has ended.
std::string_view phase_text(backup::Phase phase);
std::string outcome_text(const backup::Outcome& outcome);

// Frame, blocking read, dispatch; until "q" (then the session is closed) or
// the first I/O error, which is returned.
base::Status event_loop(TerminalSession& session, app::App& app, std::string_view home_dir);

}  // namespace halvorn
