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

// The run's staging folder, from the moment the run found its name free:
// removed with everything in it when the run ends, however it ends, except
// where `keep` says otherwise. A failed removal is ignored; the next run
// finds what stayed.
class Staging {
public:
    // A staging folder already there is a former run's (its removal failed,
    // or it ended at its second frame): cp would copy into it and tar pack
    // the stale copy with this run's. So it goes first; where the removal
    // left something (a folder the user cannot empty), which would be packed
    // with this run's copies, the run does not claim the name (`claimed`
    // false) and leaves it as it is.
    Staging(const PrivateFolder& root, const RunPaths& paths) : dir_(paths.staging_dir) {
        (void)remove_tree(dir_);
        claimed_ = !root.holds(name_in_root(paths, dir_));
    }
    ~Staging() {
        if (claimed_) (void)remove_tree(dir_);
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    bool claimed() const { return claimed_; }
    // The folder stays on disk after the run.
    void keep() { claimed_ = false; }

private:
    std::string dir_;
    bool claimed_ = false;
};

struct Copies {
    bool all_succeeded = true;
    std::int32_t count = 0;  // sources copied
};

// Copies every selected source that exists into the staging folder, in the
// catalogue's order; a failed copy does not stop the ones after it, an
// interrupted one does.
Copies copy_sources(std::span<const app::BackupSource> sources, const RunPaths& paths, const ToolStart& start) {
    Copies copies;
    for (const app::BackupSource& source : sources) {
        if (!to_copy(source)) continue;
        const std::string destination = prepare_copy_destination(paths.staging_dir, source);
        // A source that is itself a link is handed to cp as where it leads;
        // one that leads nowhere any more is a failed copy.
        const std::optional<std::string> from = copy_source(source.source_path);
        if (!from) {
            copies.all_succeeded = false;
            continue;
        }
        // "--": paths built from HOME may begin with "-".
        const ToolOutcome copy = run_tool({"cp", "-r", "--", *from, destination}, start);
        if (copy.succeeded()) {
            ++copies.count;
        } else {
            copies.all_succeeded = false;
            if (copy.interrupted()) break;
        }
    }
    return copies;
}

// Packs the staging folder into the archive.
bool pack(const PrivateFolder& root, const RunPaths& paths, const ToolStart& start) {
    // The archive is always a new file: tar would write through whatever
    // stands at its name (its O_TRUNC keeps another owner and mode; a FIFO
    // hands the archive to its reader; a link writes its target). The user's
    // own archive of this minute goes all the same; what cannot go (a folder)
    // fails the packing.
    if (!root.clear(name_in_root(paths, paths.archive_path))) return false;
    return run_tool({"tar", "-czf", local_path(paths.archive_path), "-C", paths.staging_dir, "."}, start).succeeded();
}

bool upload(const RunPaths& paths, const ToolStart& start) {
    return run_tool({"rclone", "copy", "--", local_path(paths.archive_path), std::string(upload_target)}, start)
        .succeeded();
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
    // the same staging folder and archive name: wait for it to finish. The
    // lock goes with its scope, after the staging folder (declared below it).
    // The tools waited for hold it too: one that outlives this process (its
    // window was closed) still writes into the staging folder or the archive.
    const RunLock lock(root.fd());
    Staging staging(root, paths);
    if (!staging.claimed()) return stopped_before_the_copies(sources);

    const Copies copies = copy_sources(sources, paths, ToolStart{.lock_fd = lock.fd()});
    if (!copies.all_succeeded) return Outcome{CopyOrPackFailed{}};
    if (copies.count == 0) return Outcome{NothingToCopy{}};
    // The archive holds private configuration (tokens in 0600 files): it is
    // created for the user alone, whatever the umask, and so is its uploaded
    // copy, which a remote that keeps modes (alias, local, a mounted disk)
    // would give the user's umask.
    const ToolStart private_files{.lock_fd = lock.fd(), .private_files = true};
    if (!pack(root, paths, private_files)) return Outcome{CopyOrPackFailed{}};
    if (term::Status shown = announce(Phase::Uploading); !shown) {
        // The program ends through its error path; the staging folder stays
        // with the archive.
        staging.keep();
        return shown.error();
    }
    if (!upload(paths, private_files)) return Outcome{UploadFailed{}};
    notify_finished(paths);
    return Outcome{Uploaded{copies.count}};
}

term::Result<Outcome> run_backup(std::span<const app::BackupSource> sources, std::string_view home_dir,
                                 const AnnouncePhase& announce) {
    return run_backup_with(sources, home_dir, announce, [] { return take_timestamp(); });
}

}  // namespace halvorn::backup
