#include "backup/tools.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "term/restore.hpp"

extern char** environ;

namespace halvorn::backup {

namespace {

// While a waited-for tool runs, the keys at its prompt are its own: Ctrl+C
// and Ctrl+\ raise SIGINT and SIGQUIT in the whole foreground group, and they
// must end the tool, not this process. So both are ignored here until the
// tool has ended, as system(3) does; a signal that arrives meanwhile is lost.
class InterruptsIgnored {
public:
    InterruptsIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (std::size_t i = 0; i < std::size(signals_); ++i) {
            saved_ok_[i] = ::sigaction(signals_[i], &ignore, &saved_[i]) == 0;
        }
    }
    ~InterruptsIgnored() {
        for (std::size_t i = 0; i < std::size(signals_); ++i) {
            if (saved_ok_[i]) ::sigaction(signals_[i], &saved_[i], nullptr);
        }
    }
    InterruptsIgnored(const InterruptsIgnored&) = delete;
    InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

    // The tool gets them at their default, unless they were ignored before
    // (from the start, by whoever started us), and then stay so.
    void add_defaults_to(sigset_t& defaults) const {
        for (std::size_t i = 0; i < std::size(signals_); ++i) {
            if (!saved_ok_[i] || saved_[i].sa_handler != SIG_IGN) sigaddset(&defaults, signals_[i]);
        }
    }

private:
    static constexpr int signals_[] = {SIGINT, SIGQUIT};
    struct sigaction saved_[std::size(signals_)] {};
    bool saved_ok_[std::size(signals_)] = {};
};

// posix_spawn attributes for a tool: SIGPIPE (ignored by Halvorn) and
// `also_default` back to their default, and an empty signal mask. Caught
// signals are reset by exec anyway.
class SpawnAttributes {
public:
    explicit SpawnAttributes(const InterruptsIgnored* also_default = nullptr) {
        ok_ = ::posix_spawnattr_init(&attr_) == 0;
        if (!ok_) return;
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        if (also_default != nullptr) also_default->add_defaults_to(defaults);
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
    const InterruptsIgnored interrupts;
    const SpawnAttributes attributes(&interrupts);
    FileActions actions;
    actions.keep_open(start.lock_fd);
    const std::vector<char*> pointers = exec_vector(argv);
    term::lend_terminal();
    pid_t pid = -1;
    {
        const PrivateUmask mask(start.private_files);
        pid = spawn(attributes, actions, pointers);
    }
    int status = 0;
    const bool ended = pid >= 0 && wait_for(pid, status);
    // The tool shared the terminal: its modes and the screen are unknown now.
    // Also after a failed start, for the mouse reporting switched off above.
    term::reclaim_terminal();
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void start_tool(const Argv& argv) {
    // Everything the intermediate process needs is built before the fork, so
    // it only spawns and exits.
    const SpawnAttributes attributes;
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
