#include "backup/run_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace halvorn::backup {

RunLock::RunLock(const std::string& backup_root) {
    // Close-on-exec: only the tools the run waits for get it, on purpose
    // (run_tool); the notification, which outlives the run, must not.
    const int fd = ::open(backup_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

RunLock::~RunLock() { release(); }

void RunLock::release() {
    // The lock goes with the last descriptor of the open file: here, or in
    // a tool that still runs after this process died.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace halvorn::backup
