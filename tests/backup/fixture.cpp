/*
 * Helpers for the backup tests, built on POSIX calls and std::filesystem: type checks that do not
 * follow links, scope guards that restore the environment and the working folder, and stub shell
 * scripts that log their calls to a file. read_calls and wait_for_calls read that log back. The
 * remaining helpers run shell commands, check for child processes, build very deep folder trees,
 * lower the descriptor limit, and report descriptors left open between an OpenDescriptors snapshot
 * and a later left_open call.
 */
#include "fixture.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/files.hpp"

namespace halvorn::backup_test {

namespace fs = std::filesystem;

bool is_dir(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a link to a folder is neither is_dir nor is_file, only
    // is_symlink.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_file(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_symlink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened yields an empty list rather than an exception.
    for (const auto& entry : fs::directory_iterator(path, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is saved before it is changed; when the variable was unset, the destructor
    // unsets it again instead of leaving it empty.
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (saved_) {
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedCwd::ScopedCwd(const std::string& path) : saved_(fs::current_path().string()) {
    fs::current_path(path);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ignored;
    // Errors are ignored here, as a destructor must not throw.
    fs::current_path(saved_, ignored);
}

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // Each quote closes the quoted run, adds an escaped quote and reopens it: it's becomes
            // 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

void write_stub(const std::string& dir, const std::string& name, const std::string& log,
                const std::string& body) {
    fs::create_directories(dir);
    const std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::trunc);
    // The log line prints the name, each argument and '<end>' on lines of their own, using printf,
    // a shell built-in.
    out << "#!/bin/sh\n"
        << "printf '%s\\n' " << shell_quote(name) << " \"$@\" '<end>' >> " << shell_quote(log) << "\n"
        << body << "\n";
    // Closing first flushes the file, so a failed write shows in the stream state checked next.
    out.close();
    if (!out) throw std::runtime_error("cannot write stub " + path);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::string exit_codes_body(const std::vector<int>& codes, const std::string& counter) {
    std::ostringstream body;
    // The call count lives in `counter`: a missing file counts as 0, and each call writes back n+1
    // before choosing its exit.
    body << "n=0\n"
         << "[ -f " << shell_quote(counter) << " ] && read n < " << shell_quote(counter) << "\n"
         << "n=$((n + 1))\n"
         << "echo \"$n\" > " << shell_quote(counter) << "\n"
         << "case $n in\n";
    // A shell that sends itself a signal at its default ends by it (no core file for SIGQUIT).
    const auto end = [](int code) {
        // For codes {0, 3, -9}: call 1 exits 0, call 2 exits 3, call 3 and every later call kill
        // themselves with signal 9.
        return code < 0 ? "ulimit -c 0; kill -" + std::to_string(-code) + " $$" : "exit " + std::to_string(code);
    };
    for (std::size_t i = 0; i < codes.size(); ++i) body << "  " << i + 1 << ") " << end(codes[i]) << ";;\n";
    body << "esac\n" << end(codes.empty() ? 0 : codes.back()) << "\n";
    return body.str();
}

std::vector<Call> read_calls(const std::string& log) {
    std::vector<Call> calls;
    const std::optional<std::string> content = testing::read_file(log);
    if (!content) return calls;
    std::istringstream lines(*content);
    std::string line;
    Call current;
    while (std::getline(lines, line)) {
        // Lines are grouped until '<end>'; an argument that holds a newline comes back as several
        // entries.
        if (line == "<end>") {
            calls.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    return calls;  // a call still being written is left out
}

std::vector<Call> wait_for_calls(const std::string& log, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::vector<Call> calls = read_calls(log);
        // At the deadline, whatever has been read is returned, possibly nothing; otherwise the log
        // is polled every 5 ms.
        if (!calls.empty() || std::chrono::steady_clock::now() >= deadline) return calls;
        std::this_thread::sleep_for(5ms);
    }
}

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    // A command ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell_output(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

bool no_children_left() {
    int status = 0;
    // ECHILD means no child exists at all; a running child makes waitpid return 0, and a finished
    // one is reaped by this call and makes the result false.
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

void make_deep_tree(const std::string& root, int depth, const std::string& outside) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open " + root);
    for (int level = 0; level < depth; ++level) {
        if (::mkdirat(fd, "d", 0755) != 0) throw std::runtime_error("mkdirat at level " + std::to_string(level));
        // Levels 0, 40, 80 and so on get "f" and "out". The folder is made read-only only after
        // "d" and those entries exist in it.
        if (level % 40 == 0) {
            const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (file < 0 || ::symlinkat(outside.c_str(), fd, "out") != 0) throw std::runtime_error("level contents");
            ::close(file);
            if (::fchmod(fd, 0555) != 0) throw std::runtime_error("fchmod");
        }
        const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        if (child < 0) throw std::runtime_error("openat at level " + std::to_string(level));
        fd = child;
    }
    ::close(fd);
}

std::string with_descriptor_limit(unsigned limit, const std::function<std::string()>& body) {
    rlimit saved{};
    if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) return "[getrlimit failed]";
    rlimit lowered = saved;
    // Only the soft limit is lowered, so setrlimit can put the saved one back afterwards.
    lowered.rlim_cur = limit;
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return "[setrlimit failed]";
    std::string result = body();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    return result;
}

namespace {

// The numbers in /proc/self/fd, without the one the listing itself opens.
std::vector<int> open_now() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        // The descriptor opendir holds for the listing is skipped, as it is closed again right
        // after.
        if (fd != ::dirfd(dir)) fds.push_back(fd);
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

}  // namespace

OpenDescriptors::OpenDescriptors() : before_(open_now()) {}

std::string OpenDescriptors::left_open() const {
    std::string left;
    for (const int fd : open_now()) {
        // before_ is sorted by open_now, which binary_search needs.
        if (std::binary_search(before_.begin(), before_.end(), fd)) continue;
        char target[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
        // readlink writes no terminating zero, so only n bytes are taken; a failed readlink shows
        // "?".
        left += " [left open: " + std::to_string(fd) + " -> " + (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?") + "]";
    }
    return left;
}

}  // namespace halvorn::backup_test
