// Halvorn: back up desktop configuration from a full-screen terminal list.
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/app.hpp"
#include "app/catalogue.hpp"
#include "main/event_loop.hpp"
#include "main/home.hpp"
#include "main/session.hpp"
#include "term/output.hpp"
#include "term/restore.hpp"
#include "term/signals.hpp"
#include "ui/words.hpp"

int main() {
    using namespace halvorn;
    // Out of memory or any other exception: the terminal comes back first.
    term::fault_on_terminate();
    term::set_signal_dispositions();

    HomeResult home = home_from_env_value(std::getenv("HOME"));
    if (!std::holds_alternative<std::string>(home)) term::internal_fault(home_error_message(home));
    const std::string home_dir = std::move(std::get<std::string>(home));
    app::App app = app::make_app(app::build_catalogue(home_dir), std::string(ui::words::help));

    TerminalSession session;
    base::Status status = open_session(session);
    if (status) status = event_loop(session, app, home_dir);
    if (!status) {
        // Put the user's terminal back first so the report is readable.
        abandon_session(session);
        (void)term::write_all(STDERR_FILENO, "Error: " + base::debug_form(status.error()) + "\n");
        return 1;
    }
    return 0;
}
