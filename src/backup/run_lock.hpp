#pragma once
// Keeps two Halvorn runs in one home from sharing a staging folder.
#include <string>

namespace halvorn::backup {

// An exclusive advisory lock (flock) on the backup root folder, held from
// construction until release() or destruction. Construction waits while
// another process holds it. No file is created for it. Where the folder
// cannot be opened or the file system has no flock, nothing is held and the
// run goes on unguarded, as it would without the lock.
class RunLock {
public:
    explicit RunLock(const std::string& backup_root);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    void release();

private:
    int fd_ = -1;
};

}  // namespace halvorn::backup
