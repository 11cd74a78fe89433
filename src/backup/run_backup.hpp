#pragma once
// One backup run, from the announcement to the outcome message.
#include <functional>
#include <string_view>

#include "app/app.hpp"
#include "term/io_error.hpp"

namespace halvorn::backup {

// Draws one frame of the current state; the session's redraw.
using Redraw = std::function<term::Status()>;

// Runs a whole backup of the selected sources that exist. Changes only
// `app.status`. Returns the error of a failed `redraw`, which ends the program.
term::Status run_backup(app::App& app, std::string_view home_dir, const Redraw& redraw);

}  // namespace halvorn::backup
