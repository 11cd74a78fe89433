#include "backup/run_backup.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/exists.hpp"
#include "backup/private_folder.hpp"
#include "backup/remove_tree.hpp"
#include "backup/run_backup_internal.hpp"
#include "backup/run_lock.hpp"
#include "backup/run_paths.hpp"
#include "backup/timestamp.hpp"
#include "backup/tools.hpp"

namespace halvorn::backup {

namespace {

// The desktop notification of a finished run. Its texts are notify-send's
// arguments, one with the run's name in it, so they stay with the call that
// starts it; the screen never shows them.
void notify_finished(const RunPaths& paths) {
    start_tool({"notify-send", "Backup & Upload fertig", "Archiv: " + paths.timestamp + ".tar.gz"});
}

// The rows' own existence test: a link to a missing target is absent.
bool to_copy(const app::BackupSource& source) { return source.selected && app::path_exists(source.source_path); }

// How a run ends that must not write into the backup root: as a failed copy
// when it had something to copy, else as a run with nothing to copy.
Outcome stopped_before_the_copies(std::span<const app::BackupSource> sources) {
    if (std::any_of(sources.begin(), sources.end(), to_copy)) return CopyOrPackFailed{};
    return NothingToCopy{};
}

// `path`'s name inside the backup root, where make_run_paths put it.
std::string name_in_root(const RunPaths& paths, const std::string& path) {
    return path.substr(paths.backup_root.size() + 1);
}

}  // namespace

term::Result<Outcome> run_backup_with(std::span<const app::BackupSource> sources, std::string_view home_dir,
                                      const AnnouncePhase& announce, const TakeTimestamp& take_timestamp) {
    if (term::Status shown = announce(Phase::Begin); !shown) return shown.error();

    const RunPaths paths = make_run_paths(home_dir, take_timestamp());
    ensure_backup_root(paths.backup_root);
    // Someone else's Backups (made first in a home others may write) could
    // hold this minute's names, planted to be written through or packed:
    // nothing below a folder that fails the check is touched, not even its
    // lock, which its owner could hold for good.
    const PrivateFolder root(paths.backup_root);
    if (!root.trusted()) return stopped_before_the_copies(sources);
    // Another Halvorn in this home may be running in the same minute, with
    // the same staging folder and archive name: wait for it to finish. On an
    // early return the lock goes with its scope. The tools waited for hold
    // it too: one that outlives this process (its window was closed) still
    // writes into the staging folder or the archive.
    RunLock lock(paths.backup_root);
    const ToolStart holding_lock{.lock_fd = lock.fd()};
    // The uploaded copy is as private as the archive: a remote that keeps
    // modes (alias, local, a mounted disk) would give it the user's umask.
    const ToolStart private_upload{.lock_fd = lock.fd(), .private_files = true};
    // A staging folder already there is a former run's (its removal failed,
    // or it ended at its second frame): cp would copy into it and tar pack
    // the stale copy with this run's.
    (void)remove_tree(paths.staging_dir);
    // What the removal left (a folder the user cannot empty) would be packed
    // with this run's copies.
    if (root.holds(name_in_root(paths, paths.staging_dir))) return stopped_before_the_copies(sources);

    bool copies_ok = true;
    std::int32_t copied_count = 0;

    for (const app::BackupSource& source : sources) {
        if (!to_copy(source)) continue;
        const std::string destination = prepare_copy_destination(paths.staging_dir, source);
        // A source that is itself a link is handed to cp as where it leads;
        // one that leads nowhere any more is a failed copy.
        const std::optional<std::string> from = copy_source(source.source_path);
        // "--": paths built from HOME may begin with "-".
        if (from && run_tool({"cp", "-r", "--", *from, destination}, holding_lock).succeeded()) {
            ++copied_count;
        } else {
            copies_ok = false;
        }
    }

    Outcome outcome = NothingToCopy{};
    if (!copies_ok) {
        outcome = CopyOrPackFailed{};
    } else if (copied_count > 0 && !root.clear(name_in_root(paths, paths.archive_path))) {
        // The archive is always a new file: tar would write through whatever
        // stands at its name (its O_TRUNC keeps another owner and mode; a
        // FIFO hands the archive to its reader; a link writes its target).
        // The user's own archive of this minute goes all the same; what
        // cannot go (a folder) fails the packing.
        outcome = CopyOrPackFailed{};
    } else if (copied_count > 0) {
        // The archive holds private configuration (tokens in 0600 files): it
        // is created for the user alone, whatever the umask.
        if (!run_tool({"tar", "-czf", local_path(paths.archive_path), "-C", paths.staging_dir, "."},
                      ToolStart{.lock_fd = lock.fd(), .private_files = true})
                 .succeeded()) {
            outcome = CopyOrPackFailed{};
        } else {
            if (term::Status shown = announce(Phase::Uploading); !shown) return shown.error();
            if (!run_tool({"rclone", "copy", "--", local_path(paths.archive_path),
                           std::string(upload_target)},
                          private_upload)
                     .succeeded()) {
                outcome = UploadFailed{};
            } else {
                outcome = Uploaded{copied_count};
                notify_finished(paths);
            }
        }
    }

    (void)remove_tree(paths.staging_dir);
    lock.release();
    return outcome;
}

term::Result<Outcome> run_backup(std::span<const app::BackupSource> sources, std::string_view home_dir,
                                 const AnnouncePhase& announce) {
    return run_backup_with(sources, home_dir, announce, [] { return take_timestamp(); });
}

}  // namespace halvorn::backup
