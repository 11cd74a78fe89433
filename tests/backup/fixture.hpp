#pragma once
// Small helpers for the backup tests: scratch folders, stub tools that log
// their argument vectors, environment variables set for one test.
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/pty_harness.hpp"

namespace halvorn::backup_test {

using namespace std::chrono_literals;

// The shared scratch folder, with paths inside it joined by "/".
class Scratch : public testing::TempDir {
public:
    std::string operator/(std::string_view relative) const { return path() + "/" + std::string(relative); }
};

bool is_dir(const std::string& path);
bool is_file(const std::string& path);
bool is_symlink(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> list_dir(const std::string& path);

// Sets (or, with nullopt, unsets) an environment variable until the end of scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Sets the process umask until the end of scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t saved_;
};

// The process umask, left as it is.
inline mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Changes the working directory until the end of scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& path);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::string saved_;
};

// One logged call of a stub tool: the tool's name, then its arguments.
using Call = std::vector<std::string>;

// Writes an executable shell script `dir/name` that appends its name and its
// arguments, one per line and closed by an end line, to `log`, then runs
// `body`. The script uses shell built-ins only, so it works with a PATH that
// holds nothing but the stubs.
void write_stub(const std::string& dir, const std::string& name, const std::string& log,
                const std::string& body);
// A body that exits with codes[k] on call k+1 (the last code after that);
// a negative code -s ends that call by signal s instead. `counter` is the
// file that counts the calls.
std::string exit_codes_body(const std::vector<int>& codes, const std::string& counter);

// The calls recorded in `log` (none when it does not exist).
std::vector<Call> read_calls(const std::string& log);
// Waits until `log` holds at least one complete call, or `timeout` passes.
std::vector<Call> wait_for_calls(const std::string& log, std::chrono::milliseconds timeout = 5000ms);

// Runs a shell command line with the real tools; its exit status.
int shell(const std::string& command);
// Its standard output as well.
std::string shell_output(const std::string& command);
std::string shell_quote(std::string_view text);

// True when the process has no child left at all, finished or not.
bool no_children_left();

// Makes `depth` folders "d", each inside the one before, below the folder
// `root`, by descriptor, so that no path name grows with the depth. Every
// 40th level (the first included) also holds a file "f" and a link "out" to
// `outside`, and is read-only.
void make_deep_tree(const std::string& root, int depth, const std::string& outside);

// Runs `body` with the soft limit of open descriptors at `limit`, then puts
// the limit back; a failure to set it is the result.
std::string with_descriptor_limit(unsigned limit, const std::function<std::string()>& body);

// The descriptors this process holds open when it is made. A removal or a
// run that ends early must close what it opened on the way: `left_open`
// names every descriptor opened since and still open ("" when none), with
// what it points to.
class OpenDescriptors {
public:
    OpenDescriptors();
    std::string left_open() const;

private:
    std::vector<int> before_;
};

}  // namespace halvorn::backup_test
