/*
 * Runs test code as an ordinary user when the suite runs as root. A forked child drops its groups,
 * group and user to unprivileged_id, runs the body and sends the body's text back through a pipe.
 * The parent reads that pipe to end of file and only then reaps the child. hand_over gives a
 * fixture tree to that user, and copy_program puts the program where that user can reach it. When
 * not root, hand_over does nothing and run_unprivileged runs the body in place.
 */
#include "support/unprivileged.hpp"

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

bool drop_root() {
    if (!running_as_root()) return true;
    const gid_t group = unprivileged_id;
    // The order matters: setgroups and setgid need root, so they must come before setuid gives it
    // up.
    if (::setgroups(1, &group) != 0 || ::setgid(unprivileged_id) != 0 || ::setuid(unprivileged_id) != 0) return false;
    // A setuid that reports success is checked again against the effective uid; a mismatch counts
    // as failure with EPERM.
    if (::geteuid() == unprivileged_id) return true;
    errno = EPERM;
    return false;
}

void hand_over(const std::string& path) {
    if (!running_as_root()) return;
    const auto give = [](const fs::path& p) {
        // lchown changes a link itself, never the file it points to.
        if (::lchown(p.c_str(), unprivileged_id, unprivileged_id) != 0)
            throw std::system_error(errno, std::generic_category(), "lchown " + p.string());
    };
    give(path);
    if (!fs::is_directory(fs::symlink_status(path))) return;
    // The default iterator options do not descend through links to directories, so only the tree
    // itself changes owner.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) give(entry.path());
}

std::string copy_program(const std::string& program, const std::string& folder) {
    fs::create_directories(folder);
    const fs::path copy = fs::path(folder) / fs::path(program).filename();
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    // Mode 0755, so any user can run the copy.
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
            // A write error other than an interrupt drops the rest of the text without reporting
            // it.
            return;
        }
    }
}

}  // namespace

std::string run_unprivileged(const std::function<std::string()>& body) {
    if (!running_as_root()) return body();

    int pipe_fds[2];
    // O_CLOEXEC keeps the write end out of programs the body executes, so they cannot hold the
    // parent's end of file back.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        ::close(pipe_fds[0]);
        if (!drop_root()) {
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
    // The child is reaped only after the pipe is drained, so a result larger than the pipe holds
    // cannot leave the child blocked on write.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result += "[the child ended with wait status " + std::to_string(status) + "]";
    return result;
}

}  // namespace halvorn::testing
