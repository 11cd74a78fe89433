#include "backup/tools.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "term/lent_terminal.hpp"

extern char** environ;

namespace halvorn::backup {

namespace {

// posix_spawn attributes for a tool: `defaults` (term::child_defaults) back
// to their default, and an empty signal mask.
class SpawnAttributes {
public:
    explicit SpawnAttributes(const sigset_t& defaults) {
        error_ = ::posix_spawnattr_init(&attr_);
        if (error_ != 0) return;
        initialised_ = true;
        sigset_t mask;
        sigemptyset(&mask);
        error_ = ::posix_spawnattr_setsigdefault(&attr_, &defaults);
        if (error_ == 0) error_ = ::posix_spawnattr_setsigmask(&attr_, &mask);
        if (error_ == 0) error_ = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() {
        if (initialised_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // 0 when they are ready, else the error that kept them from it.
    int error() const { return error_; }
    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_{};
    bool initialised_ = false;
    int error_ = 0;
};

// The argument vector as exec wants it; points into `argv`.
std::vector<char*> exec_vector(const Argv& argv) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// What the tool's descriptors become before its exec.
class FileActions {
public:
    FileActions() {
        error_ = ::posix_spawn_file_actions_init(&actions_);
        initialised_ = error_ == 0;
    }
    ~FileActions() {
        if (initialised_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // Standard input, output and error on /dev/null.
    void detach_streams() {
        add_open(STDIN_FILENO, O_RDONLY);
        add_open(STDOUT_FILENO, O_WRONLY);
        add_open(STDERR_FILENO, O_WRONLY);
    }

    // `fd` stays open in the tool: a dup2 onto itself clears close-on-exec
    // there, and only there.
    void keep_open(int fd) {
        if (fd >= 0 && error_ == 0) error_ = ::posix_spawn_file_actions_adddup2(&actions_, fd, fd);
    }

    // 0 when every action was added, else the first error.
    int error() const { return error_; }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    void add_open(int fd, int flags) {
        if (error_ == 0) error_ = ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0);
    }

    posix_spawn_file_actions_t actions_{};
    bool initialised_ = false;
    int error_ = 0;
};

// The error that keeps the tool from starting before posix_spawnp is tried,
// or 0.
int error_before_spawn(const SpawnAttributes& attributes, const FileActions& actions,
                       const std::vector<char*>& pointers) {
    if (attributes.error() != 0) return attributes.error();
    if (actions.error() != 0) return actions.error();
    // An empty argument vector names no program.
    return pointers.front() == nullptr ? EINVAL : 0;
}

// A tool's start: its pid, or -1 and the error that kept it from starting.
struct Spawned {
    pid_t pid = -1;
    int error = 0;
};

Spawned spawn(const SpawnAttributes& attributes, const FileActions& actions, const std::vector<char*>& pointers) {
    if (const int error = error_before_spawn(attributes, actions, pointers); error != 0) return {-1, error};
    Spawned spawned;
    // glibc and musl return the exec's error as well (ENOENT, EACCES); where
    // a C library has the child exit with 127 instead, the outcome says that.
    spawned.error =
        ::posix_spawnp(&spawned.pid, pointers.front(), actions.get(), attributes.get(), pointers.data(), environ);
    if (spawned.error != 0) spawned.pid = -1;
    return spawned;
}

// posix_spawn has no umask of its own: the tool takes this process's at the
// spawn. So a private tool's spawn happens under umask 077, and the user's
// umask is back when the scope ends, whether the spawn worked or not; nothing
// else creates files meanwhile.
class PrivateUmask {
public:
    explicit PrivateUmask(bool private_files) : active_(private_files) {
        if (active_) saved_ = ::umask(077);
    }
    ~PrivateUmask() {
        if (active_) ::umask(saved_);
    }
    PrivateUmask(const PrivateUmask&) = delete;
    PrivateUmask& operator=(const PrivateUmask&) = delete;

private:
    bool active_;
    mode_t saved_ = 0;
};

// Waits for `pid` to end and says how; a signal handled meanwhile (SIGWINCH)
// only restarts the wait. Without WUNTRACED, waitpid reports an end only, so
// a status that is no exit is a signal's.
ToolOutcome wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) != pid) {
        if (errno != EINTR) return {ToolOutcome::EndUnknown{errno}};
    }
    if (WIFEXITED(status)) return {ToolOutcome::Exited{WEXITSTATUS(status)}};
    return {ToolOutcome::Killed{WTERMSIG(status)}};
}

}  // namespace

ToolOutcome run_tool(const Argv& argv, const ToolStart& start) {
    // The terminal is the tool's until the end of this scope, whatever way
    // the tool ends, or when it never starts.
    const term::LentTerminal lent;
    const SpawnAttributes attributes(term::child_defaults(&lent));
    FileActions actions;
    actions.keep_open(start.lock_fd);
    const std::vector<char*> pointers = exec_vector(argv);
    Spawned spawned;
    {
        const PrivateUmask mask(start.private_files);
        spawned = spawn(attributes, actions, pointers);
    }
    if (spawned.pid < 0) return {ToolOutcome::NotStarted{spawned.error}};
    return wait_for(spawned.pid);
}

void start_tool(const Argv& argv) {
    // Everything the intermediate process needs is built before the fork, so
    // it only spawns and exits.
    const SpawnAttributes attributes(term::child_defaults());
    // Never waited for, the tool may write after the outcome frame (without
    // a desktop session notify-send complains about D-Bus) or read keys meant
    // for the list: none of the terminal is its.
    FileActions actions;
    actions.detach_streams();
    const std::vector<char*> pointers = exec_vector(argv);
    if (error_before_spawn(attributes, actions, pointers) != 0) return;

    // No handler of ours may run in the intermediate process (it shares the
    // descriptors a handler writes to), so signals stay blocked there; the
    // tool itself gets an empty mask from its spawn attributes.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, &previous);
    const pid_t intermediate = ::fork();
    if (intermediate == 0) {
        (void)spawn(attributes, actions, pointers);
        ::_exit(0);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (intermediate < 0) return;
    (void)wait_for(intermediate);
}

}  // namespace halvorn::backup
