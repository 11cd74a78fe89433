#include "backup/run_backup.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/exists.hpp"
#include "backup/run_backup_internal.hpp"
#include "backup/run_folder.hpp"
#include "backup/run_paths.hpp"
#include "backup/timestamp.hpp"
#include "backup/tools.hpp"

namespace halvorn::backup {

namespace {

// The desktop notification of a finished run. Its texts are notify-send's
// arguments, one with the run's name in it, so they stay with the call that
// starts it; the screen never shows them.
void notify_finished(const RunPaths& paths) {
    start_tool({"notify-send", "Backup & Upload fertig", "Archiv: " + paths.archive_name});
}

// The rows' own existence test: a link to a missing target is absent.
bool to_copy(const app::BackupSource& source) { return source.selected && app::path_exists(source.source_path); }

// How a run ends that must not write into the backup root: as a failed copy
// when it had something to copy, else as a run with nothing to copy.
Outcome stopped_before_the_copies(std::span<const app::BackupSource> sources) {
    if (std::any_of(sources.begin(), sources.end(), to_copy)) return CopyOrPackFailed{};
    return NothingToCopy{};
}

struct Copies {
    bool all_succeeded = true;
    std::int32_t count = 0;  // sources copied
};

// Copies every selected source that exists into the staging folder, in the
// catalogue's order; a failed copy does not stop the ones after it, an
// interrupted one does.
Copies copy_sources(std::span<const app::BackupSource> sources, const RunFolder& folder, const ToolStart& start) {
    Copies copies;
    for (const app::BackupSource& source : sources) {
        if (!to_copy(source)) continue;
        const std::string destination = folder.copy_destination(source);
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
bool pack(const RunFolder& folder, const ToolStart& start) {
    // The archive is always a new file: tar would write through whatever
    // stands at its name (its O_TRUNC keeps another owner and mode; a FIFO
    // hands the archive to its reader; a link writes its target). The user's
    // own archive of this minute goes all the same; what cannot go (a folder)
    // fails the packing.
    if (!folder.clear_archive_name()) return false;
    const RunPaths& paths = folder.paths();
    return run_tool({"tar", "-czf", local_path(paths.archive_path), "-C", paths.staging_dir, "."}, start).succeeded();
}

bool upload(const RunPaths& paths, const ToolStart& start) {
    return run_tool({"rclone", "copy", "--", local_path(paths.archive_path), std::string(upload_target)}, start)
        .succeeded();
}

}  // namespace

base::Result<Outcome> run_backup_with(std::span<const app::BackupSource> sources, std::string_view home_dir,
                                      const AnnouncePhase& announce, const TakeTimestamp& take_timestamp) {
    if (base::Status shown = announce(Phase::Begin); !shown) return shown.error();

    RunFolder folder(home_dir, take_timestamp());
    if (!folder.claimed()) return stopped_before_the_copies(sources);

    const Copies copies = copy_sources(sources, folder, ToolStart{.lock_fd = folder.lock_fd()});
    if (!copies.all_succeeded) return Outcome{CopyOrPackFailed{}};
    if (copies.count == 0) return Outcome{NothingToCopy{}};
    // The archive holds private configuration (tokens in 0600 files): it is
    // created for the user alone, whatever the umask, and so is its uploaded
    // copy, which a remote that keeps modes (alias, local, a mounted disk)
    // would give the user's umask.
    const ToolStart private_files{.lock_fd = folder.lock_fd(), .private_files = true};
    if (!pack(folder, private_files)) return Outcome{CopyOrPackFailed{}};
    if (base::Status shown = announce(Phase::Uploading); !shown) {
        // The program ends through its error path; the staging folder stays
        // with the archive.
        folder.keep_staging();
        return shown.error();
    }
    if (!upload(folder.paths(), private_files)) return Outcome{UploadFailed{}};
    notify_finished(folder.paths());
    return Outcome{Uploaded{copies.count}};
}

base::Result<Outcome> run_backup(std::span<const app::BackupSource> sources, std::string_view home_dir,
                                 const AnnouncePhase& announce) {
    return run_backup_with(sources, home_dir, announce, [] { return take_timestamp(); });
}

}  // namespace halvorn::backup
