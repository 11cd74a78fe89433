#pragma once
// Starting the external tools of a backup run.
#include <csignal>
#include <string>
#include <variant>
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

// How a waited-for tool ended. A run asks only whether it succeeded; the
// rest says why not.
struct ToolOutcome {
    // It never ran: not found on PATH (ENOENT), found but not executable
    // (EACCES), no resources (EAGAIN, ENOMEM); EINVAL for an empty argument
    // vector.
    struct NotStarted {
        int error;  // errno value
        friend bool operator==(const NotStarted&, const NotStarted&) = default;
    };
    // It exited by itself with `code`.
    struct Exited {
        int code;
        friend bool operator==(const Exited&, const Exited&) = default;
    };
    // A signal ended it: SIGINT for Ctrl+C at its prompt, SIGQUIT for Ctrl+\.
    struct Killed {
        int signal;
        friend bool operator==(const Killed&, const Killed&) = default;
    };
    // It started, but how it ended could not be learnt: the wait failed with
    // `error` (ECHILD where whoever started the program left SIGCHLD ignored,
    // so that the kernel reaps the tool unseen).
    struct EndUnknown {
        int error;  // errno value
        friend bool operator==(const EndUnknown&, const EndUnknown&) = default;
    };

    std::variant<NotStarted, Exited, Killed, EndUnknown> end;

    // It started and exited with code 0.
    bool succeeded() const {
        const Exited* exited = std::get_if<Exited>(&end);
        return exited != nullptr && exited->code == 0;
    }
    // Ctrl+C or Ctrl+\ ended it (or SIGINT or SIGQUIT from elsewhere): the
    // user wants the run to stop, as a shell or make stops when a child was
    // interrupted.
    bool interrupted() const {
        const Killed* killed = std::get_if<Killed>(&end);
        return killed != nullptr && (killed->signal == SIGINT || killed->signal == SIGQUIT);
    }
    friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;
};

// Runs argv[0], looked up on PATH like a shell would, with `argv` as its whole
// argument vector; environment, working directory and standard streams are
// inherited, SIGPIPE is back at its default and no signal is blocked in it.
// Waits for its end and returns how it came. The terminal is the tool's
// meanwhile (term::LentTerminal): as system(3) does, this process ignores
// SIGINT and SIGQUIT while it waits, and the tool starts with them at their
// default unless they were ignored already (term::child_defaults).
ToolOutcome run_tool(const Argv& argv, const ToolStart& start = {});

// Starts the tool the same way, but with standard input, output and error on
// /dev/null, and returns at once; a failure to start is ignored. The tool is
// started from a short-lived intermediate process that is reaped here, so the
// tool is never this process's child and never lingers as a zombie of it.
void start_tool(const Argv& argv);

}  // namespace halvorn::backup
