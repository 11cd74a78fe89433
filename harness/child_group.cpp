#include "harness/child_group.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <system_error>

namespace halvorn::testing {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000000));
}

// The wait status once `pid` has ended, without blocking.
std::optional<int> reaped(pid_t pid) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == pid) return status;
    // Reaped by someone else (a SIGCHLD ignored): gone all the same.
    if (r < 0 && errno == ECHILD) return -1;
    return std::nullopt;
}

}  // namespace

ChildGroup::ChildGroup(const std::function<int()>& body, Leads leads) {
    pid_ = ::fork();
    if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) {
        if (leads == Leads::Session ? ::setsid() < 0 : ::setpgid(0, 0) != 0) ::_exit(125);
        int code = 126;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    // Either side may run first: the group exists before the parent ever
    // kills it. A session leader's group is its own from setsid on, and a
    // parent's setpgid would make setsid fail.
    if (leads == Leads::Group) ::setpgid(pid_, pid_);
}

ChildGroup::~ChildGroup() {
    if (!status_) kill();
}

std::optional<int> ChildGroup::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto deadline = Clock::now() + timeout;
    // A pidfd becomes readable when the process ends: the wait blocks in
    // poll without a spin. Without pidfd_open (an old kernel), look every 5 ms.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    for (;;) {
        if ((status_ = reaped(pid_))) break;
        const int left = remaining_ms(deadline);
        if (left == 0) break;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, left);
        } else {
            ::poll(nullptr, 0, std::min(left, 5));
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return status_;
}

int ChildGroup::kill() {
    if (status_) return *status_;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    return status;
}

PipeText read_until_closed(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    PipeText got;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, remaining_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return got;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            got.ended = true;
            return got;
        }
    }
}

}  // namespace halvorn::testing
