#include "backup/run_folder.hpp"

#include <utility>

#include "backup/remove_tree.hpp"

namespace halvorn::backup {

namespace {

// Makes the folder where it is missing, before it is opened.
const std::string& ensured(const std::string& backup_root) {
    ensure_backup_root(backup_root);
    return backup_root;
}

}  // namespace

// A staging folder already there is a former run's (its removal failed, or
// it ended at its second frame): cp would copy into it and tar pack the
// stale copy with this run's. So it goes first; where the removal left
// something (a folder the user cannot empty), which would be packed with
// this run's copies, the run does not claim the name and leaves it as it is.
RunFolder::Staging::Staging(const PrivateFolder& folder, std::string name) : folder_(folder), name_(std::move(name)) {
    if (!folder_.trusted()) return;
    (void)remove_tree_at(folder_.fd(), name_);
    claimed_ = !folder_.holds(name_);
}

RunFolder::Staging::~Staging() {
    if (claimed_ && !kept_) (void)remove_tree_at(folder_.fd(), name_);
}

// Another Halvorn in this home may be running in the same minute, with the
// same staging folder and archive name: the lock makes this run wait for it
// to finish. The tools waited for hold it too: one that outlives this
// process (its window was closed) still writes into the staging folder or
// the archive.
RunFolder::RunFolder(std::string_view home_dir, std::string_view timestamp)
    : paths_(make_run_paths(home_dir, timestamp)),
      folder_(ensured(paths_.backup_root)),
      lock_(folder_.fd()),
      staging_(folder_, paths_.staging_name) {}

std::string RunFolder::copy_destination(const app::BackupSource& source) const {
    return prepare_copy_destination_at(folder_.fd(), paths_.staging_name, paths_.staging_dir, source);
}

}  // namespace halvorn::backup
