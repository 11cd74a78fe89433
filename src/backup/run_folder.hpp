#pragma once
// The folder one run writes into, from its check to the removal of the
// staging folder.
#include <string>
#include <string_view>

#include "app/catalogue.hpp"
#include "backup/private_folder.hpp"
#include "backup/run_lock.hpp"
#include "backup/run_paths.hpp"

namespace halvorn::backup {

// ~/Backups for the run of one minute. It is opened and checked once
// (PrivateFolder), and all the run does in it by itself goes through that
// descriptor: the lock, the staging folder's claim and removal, the folders
// the copies land in, the archive's name. Only the tools, which take paths,
// are handed the paths.
//
// The members are the run's scopes in the order they begin, so they end in
// the reverse one: the staging folder is removed before the lock goes, and
// the lock before the checked descriptor closes.
class RunFolder {
public:
    // Makes ~/Backups where it is missing (ensure_backup_root), opens and
    // checks it, then, in a folder that passed, waits for the lock and claims
    // the staging name. Someone else's Backups (made first in a home others
    // may write) could hold this minute's names, planted to be written
    // through or packed: nothing below a folder that fails the check is
    // touched, not even its lock, which its owner could hold for good.
    RunFolder(std::string_view home_dir, std::string_view timestamp);
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Whether the run may write here: the folder passed the check and the
    // staging name is the run's.
    bool claimed() const { return staging_.claimed(); }

    // The staging folder stays on disk after the run.
    void keep_staging() { staging_.keep(); }

    // The locked descriptor the tools hold too (ToolStart::lock_fd); -1 where
    // nothing is held.
    int lock_fd() const { return lock_.fd(); }

    // Makes the folders the source's copy lands in, in the staging folder,
    // and returns the copy's path, for cp.
    std::string copy_destination(const app::BackupSource& source) const;

    // Removes whatever that is not a folder stands at the archive name
    // (PrivateFolder::clear). False when something stays there.
    bool clear_archive_name() const { return folder_.clear(paths_.archive_name); }

    // The names joined to the folder's path, for the tools and the
    // notification.
    const RunPaths& paths() const { return paths_; }

private:
    // The run's staging folder, from the moment the run found its name free:
    // removed with everything in it when the run ends, however it ends,
    // unless it is kept. A failed removal is ignored; the next run finds
    // what stayed.
    class Staging {
    public:
        Staging(const PrivateFolder& folder, std::string name);
        ~Staging();
        Staging(const Staging&) = delete;
        Staging& operator=(const Staging&) = delete;

        bool claimed() const { return claimed_; }
        void keep() { kept_ = true; }

    private:
        const PrivateFolder& folder_;
        std::string name_;
        bool claimed_ = false;
        bool kept_ = false;
    };

    RunPaths paths_;
    PrivateFolder folder_;
    RunLock lock_;
    Staging staging_;
};

}  // namespace halvorn::backup
