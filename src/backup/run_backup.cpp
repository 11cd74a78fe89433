#include "backup/run_backup.hpp"

#include <cstdint>

#include "app/exists.hpp"
#include "backup/remove_tree.hpp"
#include "backup/run_backup_internal.hpp"
#include "backup/run_lock.hpp"
#include "backup/run_paths.hpp"
#include "backup/timestamp.hpp"
#include "backup/tools.hpp"

namespace halvorn::backup {

std::string success_status(int copied_count) {
    return "Erfolg! " + std::to_string(copied_count) + " Objekte gepackt & hochgeladen.";
}

term::Status run_backup_with(app::App& app, std::string_view home_dir, const Redraw& redraw,
                             const TakeTimestamp& take_timestamp) {
    app.set_status(std::string(status_begin));
    if (term::Status drawn = redraw(); !drawn) return drawn;

    const RunPaths paths = make_run_paths(home_dir, take_timestamp());
    ensure_dir_tree(paths.backup_root);
    // Another Halvorn in this home may be running in the same minute, with
    // the same staging folder and archive name: wait for it to finish. On an
    // early return the lock goes with its scope.
    RunLock lock(paths.backup_root);
    // A staging folder already there is a former run's (its removal failed,
    // or it ended at its second frame): cp would copy into it and tar pack
    // the stale copy with this run's.
    remove_tree(paths.staging_dir);

    bool run_ok = true;
    std::int32_t copied_count = 0;

    for (const app::BackupSource& source : app.sources) {
        // The rows' own existence test: a link to a missing target is absent.
        if (!source.selected || !app::path_exists(source.source_path)) continue;
        const std::string destination = prepare_copy_destination(paths.staging_dir, source);
        // -H: a source that is itself a link (a dotfiles checkout) is copied as
        // what it points to; links inside a source folder stay links.
        // "--": paths built from HOME may begin with "-".
        if (run_tool({"cp", "-r", "-H", "--", source.source_path, destination})) {
            ++copied_count;
        } else {
            run_ok = false;
        }
    }

    if (run_ok && copied_count > 0) {
        // --force-local: an archive name with a colon before its first "/"
        // (a relative HOME) is a local file, not "host:file".
        if (!run_tool({"tar", "--force-local", "-czf", paths.archive_path, "-C", paths.staging_dir, "."})) {
            run_ok = false;
        } else {
            app.set_status(std::string(status_uploading));
            if (term::Status drawn = redraw(); !drawn) return drawn;
            if (!run_tool({"rclone", "copy", "--", local_path_for_rclone(paths.archive_path),
                           std::string(upload_target)})) {
                app.set_status(std::string(status_upload_failed));
                run_ok = false;
            } else {
                app.set_status(success_status(copied_count));
                start_tool({"notify-send", "Backup & Upload fertig", "Archiv: " + paths.timestamp + ".tar.gz"});
            }
        }
    }

    remove_tree(paths.staging_dir);
    lock.release();

    if (!run_ok && app.status.find("Upload fehlgeschlagen") == std::string::npos) {
        app.set_status(std::string(status_copy_failed));
    } else if (run_ok && copied_count == 0) {
        app.set_status(std::string(status_nothing));
    }
    return {};
}

term::Status run_backup(app::App& app, std::string_view home_dir, const Redraw& redraw) {
    return run_backup_with(app, home_dir, redraw, [] { return take_timestamp(); });
}

}  // namespace halvorn::backup
