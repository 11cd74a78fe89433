#pragma once
// Starting the external tools of a backup run.
#include <string>
#include <vector>

namespace halvorn::backup {

using Argv = std::vector<std::string>;

// What a waited-for tool gets beyond the common start.
struct ToolStart {
    // A descriptor the tool keeps open under the same number (the run lock,
    // whose flock then lasts as long as the tool lives); -1 for none.
    int lock_fd = -1;
    // Files the tool creates are the user's alone (umask 077 in the tool):
    // for the archive, which holds private configuration, and its uploaded
    // copy on a remote that keeps modes. This process's umask is the same
    // after run_tool as before it.
    bool private_files = false;
};

// Runs argv[0], looked up on PATH like a shell would, with `argv` as its whole
// argument vector; environment, working directory and standard streams are
// inherited, SIGPIPE is back at its default and no signal is blocked in it.
// Waits for its end. True exactly when it started and exited with code 0.
// The terminal is the tool's meanwhile (term::LentTerminal): as system(3)
// does, this process ignores SIGINT and SIGQUIT while it waits, and the tool
// starts with them at their default unless they were ignored already
// (term::child_defaults).
bool run_tool(const Argv& argv, const ToolStart& start = {});

// Starts the tool the same way, but with standard input, output and error on
// /dev/null, and returns at once; a failure to start is ignored. The tool is
// started from a short-lived intermediate process that is reaped here, so the
// tool is never this process's child and never lingers as a zombie of it.
void start_tool(const Argv& argv);

}  // namespace halvorn::backup
