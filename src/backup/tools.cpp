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
        ok_ = ::posix_spawnattr_init(&attr_) == 0;
        if (!ok_) return;
        sigset_t mask;
        sigemptyset(&mask);
        ok_ = ::posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
              ::posix_spawnattr_setsigmask(&attr_, &mask) == 0 &&
              ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    }
    ~SpawnAttributes() {
        if (ok_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    bool ok() const { return ok_; }
    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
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
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // Standard input, output and error on /dev/null.
    void detach_streams() {
        ok_ = ok_ && ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
              ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
              ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;
    }

    // `fd` stays open in the tool: a dup2 onto itself clears close-on-exec
    // there, and only there.
    void keep_open(int fd) {
        if (fd >= 0) ok_ = ok_ && ::posix_spawn_file_actions_adddup2(&actions_, fd, fd) == 0;
    }

    bool ok() const { return ok_; }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

// Starts the tool; the pid, or -1 when it could not be started.
pid_t spawn(const SpawnAttributes& attributes, const FileActions& actions, const std::vector<char*>& pointers) {
    if (!attributes.ok() || !actions.ok() || pointers.front() == nullptr) return -1;
    pid_t pid = -1;
    if (::posix_spawnp(&pid, pointers.front(), actions.get(), attributes.get(), pointers.data(), environ) != 0) {
        return -1;
    }
    return pid;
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

// Waits for `pid` to end; a signal handled meanwhile (SIGWINCH) only restarts the wait.
bool wait_for(pid_t pid, int& status) {
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

bool run_tool(const Argv& argv, const ToolStart& start) {
    // The terminal is the tool's until the end of this scope, whatever way
    // the tool ends, or when it never starts.
    const term::LentTerminal lent;
    const SpawnAttributes attributes(term::child_defaults(&lent));
    FileActions actions;
    actions.keep_open(start.lock_fd);
    const std::vector<char*> pointers = exec_vector(argv);
    pid_t pid = -1;
    {
        const PrivateUmask mask(start.private_files);
        pid = spawn(attributes, actions, pointers);
    }
    int status = 0;
    const bool ended = pid >= 0 && wait_for(pid, status);
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    if (!attributes.ok() || !actions.ok() || pointers.front() == nullptr) return;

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
    int status = 0;
    (void)wait_for(intermediate, status);
}

}  // namespace halvorn::backup
