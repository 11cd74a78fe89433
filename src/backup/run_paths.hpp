#pragma once
// The names one backup run writes under, and the directories it creates on the way.
#include <optional>
#include <string>
#include <string_view>

#include "app/catalogue.hpp"

namespace halvorn::backup {

// The run's names in the backup root, worked on through its descriptor, and
// the same joined to its path, for the tools.
struct RunPaths {
    std::string timestamp;
    std::string backup_root;   // "{home}/Backups"
    std::string staging_name;  // "temp_backup_{timestamp}"
    std::string archive_name;  // "{timestamp}.tar.gz"
    std::string staging_dir;   // "{backup_root}/{staging_name}"
    std::string archive_path;  // "{backup_root}/{archive_name}"
};

// Plain concatenation: nothing is normalised, resolved or tested.
RunPaths make_run_paths(std::string_view home_dir, std::string_view timestamp);

// "{staging_dir}/{archive_subpath}".
std::string copy_destination(std::string_view staging_dir, std::string_view archive_subpath);

// `path` without its last "/"-separated component (trailing separators ignored);
// empty when there is nothing left to create.
std::string parent_path(std::string_view path);

// GNU tar reads an archive name "host:file", and rclone a path "name:rest",
// as another machine's when the colon comes before the first "/". Such a path
// (a relative HOME with a colon) gets "./" in front, which every tar and
// rclone read as a local file; every other path is returned as it is. This
// takes the place of GNU tar's --force-local, which busybox tar and bsdtar
// refuse.
std::string local_path(std::string_view path);

// The path cp is handed for a source: `source_path` itself, unless that is a
// symbolic link (a dotfiles checkout), and then the path its links lead to
// (realpath(3): relative targets and chains followed). So cp -r copies what
// the link points to with no option for it, and links inside stay links:
// -H would do the same, but the uutils cp fails with it on a link to a
// folder. Nothing when the link leads nowhere any more (removed since the
// existence test). The copy still lands at the source's copy_destination.
std::optional<std::string> copy_source(const std::string& source_path);

// Like `mkdir -p`: creates `path` and its missing ancestors with mode 0777
// less the umask. An existing directory (or a link to one) is success; every
// failure is dropped here, and only shows when something later needs the path.
void ensure_dir_tree(const std::string& path);

// ensure_dir_tree for `path` in the open folder `folder` (a descriptor, O_PATH
// will do; AT_FDCWD for the working directory): made from that folder,
// whatever its own path names by now.
void ensure_dir_tree_at(int folder, const std::string& path);

// ensure_dir_tree for the backup root: when this call creates `path` itself,
// it gets mode 0700 whatever the umask, since the archives in it hold private
// configuration. An existing folder keeps its mode; missing ancestors are
// made as ensure_dir_tree makes them.
void ensure_backup_root(const std::string& path);

// Builds the source's copy destination, creates its parent tree and returns it.
std::string prepare_copy_destination(std::string_view staging_dir, const app::BackupSource& source);

// The same for a staging folder in the open folder `folder`, where it is
// `staging_name`: the parent tree is made from `folder` (ensure_dir_tree_at),
// and the destination returned, for cp, is below `staging_dir`, the staging
// folder's path.
std::string prepare_copy_destination_at(int folder, std::string_view staging_name, std::string_view staging_dir,
                                        const app::BackupSource& source);

}  // namespace halvorn::backup
