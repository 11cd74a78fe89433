#include "backup/run_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

#include <utility>

namespace halvorn::backup {

RunLock::RunLock(int folder) {
    if (folder < 0) return;
    // flock refuses an O_PATH descriptor (EBADF), so the lock gets one of its
    // own: "." opened through `folder` is that same folder, whatever bears
    // its name by now. Close-on-exec: only the tools the run waits for get
    // it, on purpose (run_tool); the notification, which outlives the run,
    // must not.
    OwnedFd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable.valid()) return;
    int locked = -1;
    do {
        locked = ::flock(readable.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) fd_ = std::move(readable);
}

void RunLock::release() {
    // The lock goes with the last descriptor of the open file: here, or in
    // a tool that still runs after this process died.
    fd_.reset();
}

}  // namespace halvorn::backup
