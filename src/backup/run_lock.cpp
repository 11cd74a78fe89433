#include "backup/run_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

#include <utility>

namespace halvorn::backup {

RunLock::RunLock(const std::string& backup_root) {
    // Close-on-exec: only the tools the run waits for get it, on purpose
    // (run_tool); the notification, which outlives the run, must not.
    OwnedFd folder(::open(backup_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return;
    int locked = -1;
    do {
        locked = ::flock(folder.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) fd_ = std::move(folder);
}

void RunLock::release() {
    // The lock goes with the last descriptor of the open file: here, or in
    // a tool that still runs after this process died.
    fd_.reset();
}

}  // namespace halvorn::backup
