#include "harness/unprivileged.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>

namespace halvorn::testing {

namespace fs = std::filesystem;

bool running_as_root() { return ::geteuid() == 0; }

bool drop_root() { return drop_root_to(unprivileged_identity); }

bool drop_root_to(Identity who) {
    if (!running_as_root()) return true;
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
                   const std::function<std::string()>& as_root_first) {
    if (!running_as_root()) return as_root_first ? "[not running as root]" : body();

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string refusal;
        if (as_root_first) {
            try {
                refusal = as_root_first();
            } catch (const std::exception& error) {
                refusal = std::string("[exception in the child as root: ") + error.what() + "]";
            }
        }
        if (!refusal.empty()) {
            write_all(pipe_fds[1], refusal);
            ::_exit(1);
        }
        if (!drop_root_to(who)) {
            write_all(pipe_fds[1], "[the child could not drop root]");
            ::_exit(1);
        }
        std::string result;
        try {
            result = body();
        } catch (const std::exception& error) {
            result = std::string("[exception in the child: ") + error.what() + "]";
        }
        write_all(pipe_fds[1], result);
        // _exit: the test framework's exit handlers belong to the parent.
        ::_exit(0);
    }

    ::close(pipe_fds[1]);
    std::string result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0) {
            result.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result += "[the child ended with wait status " + std::to_string(status) + "]";
    return result;
}

}  // namespace halvorn::testing
