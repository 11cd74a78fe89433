#include "backup/run_backup.hpp"

#include <cstdint>
#include <optional>

#include "app/exists.hpp"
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

}  // namespace

term::Result<Outcome> run_backup_with(std::span<const app::BackupSource> sources, std::string_view home_dir,
                                      const AnnouncePhase& announce, const TakeTimestamp& take_timestamp) {
    if (term::Status shown = announce(Phase::Begin); !shown) return shown.error();

    const RunPaths paths = make_run_paths(home_dir, take_timestamp());
    ensure_backup_root(paths.backup_root);
    // Another Halvorn in this home may be running in the same minute, with
    // the same staging folder and archive name: wait for it to finish. On an
    // early return the lock goes with its scope. The tools waited for hold
    // it too: one that outlives this process (its window was closed) still
    // writes into the staging folder or the archive.
    RunLock lock(paths.backup_root);
    const ToolStart holding_lock{.lock_fd = lock.fd()};
    // A staging folder already there is a former run's (its removal failed,
    // or it ended at its second frame): cp would copy into it and tar pack
    // the stale copy with this run's.
    remove_tree(paths.staging_dir);

    bool copies_ok = true;
    std::int32_t copied_count = 0;

    for (const app::BackupSource& source : sources) {
        // The rows' own existence test: a link to a missing target is absent.
        if (!source.selected || !app::path_exists(source.source_path)) continue;
        const std::string destination = prepare_copy_destination(paths.staging_dir, source);
        // A source that is itself a link is handed to cp as where it leads;
        // one that leads nowhere any more is a failed copy.
        const std::optional<std::string> from = copy_source(source.source_path);
        // "--": paths built from HOME may begin with "-".
        if (from && run_tool({"cp", "-r", "--", *from, destination}, holding_lock)) {
            ++copied_count;
        } else {
            copies_ok = false;
        }
    }

    Outcome outcome = NothingToCopy{};
    if (!copies_ok) {
        outcome = CopyOrPackFailed{};
    } else if (copied_count > 0) {
        // The archive holds private configuration (tokens in 0600 files): it
        // is created for the user alone, whatever the umask.
        if (!run_tool({"tar", "-czf", local_path(paths.archive_path), "-C", paths.staging_dir, "."},
                      ToolStart{.lock_fd = lock.fd(), .private_files = true})) {
            outcome = CopyOrPackFailed{};
        } else {
            if (term::Status shown = announce(Phase::Uploading); !shown) return shown.error();
            if (!run_tool({"rclone", "copy", "--", local_path(paths.archive_path),
                           std::string(upload_target)},
                          holding_lock)) {
                outcome = UploadFailed{};
            } else {
                outcome = Uploaded{copied_count};
                notify_finished(paths);
            }
        }
    }

    remove_tree(paths.staging_dir);
    lock.release();
    return outcome;
}

term::Result<Outcome> run_backup(std::span<const app::BackupSource> sources, std::string_view home_dir,
                                 const AnnouncePhase& announce) {
    return run_backup_with(sources, home_dir, announce, [] { return take_timestamp(); });
}

}  // namespace halvorn::backup
