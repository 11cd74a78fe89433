/*
 * Runs parts of a test as a chosen ordinary identity when the suite runs as root. run_as starts a
 * ChildGroup whose child may first run a root step, then drops to the identity, runs the body and
 * returns its text through a pipe. The parent reads the pipe within a time bound and waits for the
 * child only for what is left of that bound. It kills the group when either runs out. The wrappers
 * without "_to" or "_as" fix the identity to unprivileged_identity.
 */
#include "harness/unprivileged.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "harness/child_group.hpp"

namespace halvorn::testing {

namespace fs = std::filesystem;

bool running_as_root() { return ::geteuid() == 0; }

bool drop_root() { return drop_root_to(unprivileged_identity); }

bool drop_root_to(Identity who) {
    if (!running_as_root()) return true;
    // With a list of one entry, setgroups leaves who.group as the only supplementary group. Both
    // group changes need root, so they come before setuid.
    if (::setgroups(1, &who.group) != 0 || ::setgid(who.group) != 0 || ::setuid(who.uid) != 0) return false;
    if (::geteuid() == who.uid) return true;
    errno = EPERM;
    return false;
}

void hand_over(const std::string& path) { hand_over_to(path, unprivileged_identity); }

void hand_over_to(const std::string& path, Identity who) {
    if (!running_as_root()) return;
    const auto give = [who](const fs::path& p) {
        if (::lchown(p.c_str(), who.uid, who.group) != 0)
            throw std::system_error(errno, std::generic_category(), "lchown " + p.string());
    };
    give(path);
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) give(entry.path());
}

std::string copy_program(const std::string& program, const std::string& folder) {
    fs::create_directories(folder);
    const fs::path copy = fs::path(folder) / fs::path(program).filename();
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy.string();
}

namespace {

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

}  // namespace

std::string run_unprivileged(const std::function<std::string()>& body) { return run_as(unprivileged_identity, body); }

std::string run_as(Identity who, const std::function<std::string()>& body,
                   const std::function<std::string()>& as_root_first, std::chrono::milliseconds bound) {
    // Without root, a given as_root_first cannot run, so body is skipped and this marker text is
    // returned instead.
    if (!running_as_root()) return as_root_first ? "[not running as root]" : body();

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    // The forked child runs this. It returns 1 when the root step refuses or root cannot be
    // dropped, and 0 after body ran, even if body threw.
    const auto child_body = [&]() -> int {
        ::close(pipe_fds[0]);
        std::string refusal;
        if (as_root_first) {
            try {
                refusal = as_root_first();
            } catch (const std::exception& error) {
                refusal = std::string("[exception in the child as root: ") + error.what() + "]";
            }
        }
        // Any non-empty text from the root step counts as a refusal, and body never runs.
        if (!refusal.empty()) {
            write_all(pipe_fds[1], refusal);
            return 1;
        }
        if (!drop_root_to(who)) {
            write_all(pipe_fds[1], "[the child could not drop root]");
            return 1;
        }
        std::string result;
        try {
            result = body();
        } catch (const std::exception& error) {
            result = std::string("[exception in the child: ") + error.what() + "]";
        }
        write_all(pipe_fds[1], result);
        return 0;
    };
    std::optional<ChildGroup> child;
    try {
        // If starting the child throws, no child holds the pipe, so both ends are closed here
        // before rethrowing.
        child.emplace(child_body);
    } catch (...) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        throw;
    }

    ::close(pipe_fds[1]);
    // One deadline covers both reading and waiting. For example, with a bound of 20000 ms and
    // reading that takes 15000 ms, the wait gets about 5000 ms. A negative remainder is clamped to
    // 0.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The write end was closed just before, so end of file can arrive once the child's copies are
    // gone.
    PipeText got = read_until_closed(pipe_fds[0], bound);
    ::close(pipe_fds[0]);
    std::string result = std::move(got.text);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // When the pipe never closed, the child counts as hung and is not waited for.
    const std::optional<int> status = got.ended ? child->wait(std::max(left, 0ms)) : std::nullopt;
    if (!status) {
        // What the child started goes with it.
        child->kill();
        // The returned text keeps whatever the child did send, followed by the time-out note.
        return result + "[the child did not end within " + std::to_string(bound.count()) + " ms]";
    }
    // A nonzero exit, such as a refusal or a failed drop, or a death by signal adds the raw wait
    // status to the text.
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        result += "[the child ended with wait status " + std::to_string(*status) + "]";
    return result;
}

}  // namespace halvorn::testing
