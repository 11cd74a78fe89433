#pragma once
// Keeps two Halvorn runs in one home from sharing a staging folder.
#include "backup/owned_fd.hpp"

namespace halvorn::backup {

// An exclusive advisory lock (flock) on the backup root folder, held from
// construction until release() or destruction. Construction waits while
// another process holds it. No file is created for it. It is taken on the
// descriptor of the folder that was checked (PrivateFolder), never on what
// its path names by then. Where there is none (-1), the folder cannot be
// opened for reading (the user's own 0300) or the file system has no flock,
// nothing is held and the run goes on unguarded, as it would without the
// lock.
//
// The lock belongs to the open file, not to this process: a tool that gets
// the descriptor (ToolStart::lock_fd) holds it as well, so a cp or tar that
// outlives a killed Halvorn keeps the next run waiting until it has ended.
class RunLock {
public:
    explicit RunLock(int folder);
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    void release();

    // The locked descriptor (close-on-exec), or -1 when nothing is held.
    int fd() const { return fd_.get(); }

private:
    OwnedFd fd_;
};

}  // namespace halvorn::backup
