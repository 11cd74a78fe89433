#include "backup/run_paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

namespace halvorn::backup {

RunPaths make_run_paths(std::string_view home_dir, std::string_view timestamp) {
    RunPaths paths;
    paths.timestamp = std::string(timestamp);
    paths.backup_root = std::string(home_dir) + "/Backups";
    paths.staging_name = "temp_backup_" + paths.timestamp;
    paths.archive_name = paths.timestamp + ".tar.gz";
    paths.staging_dir = paths.backup_root + "/" + paths.staging_name;
    paths.archive_path = paths.backup_root + "/" + paths.archive_name;
    return paths;
}

std::string copy_destination(std::string_view staging_dir, std::string_view archive_subpath) {
    std::string destination(staging_dir);
    destination.push_back('/');
    destination.append(archive_subpath);
    return destination;
}

std::string parent_path(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return {};
    const std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string_view::npos) return {};
    std::size_t parent_end = slash;
    while (parent_end > 0 && path[parent_end - 1] == '/') --parent_end;
    if (parent_end == 0) return "/";
    return std::string(path.substr(0, parent_end));
}

std::string local_path(std::string_view path) {
    const std::size_t colon = path.find(':');
    if (colon == std::string_view::npos || path.find('/') < colon) return std::string(path);
    return "./" + std::string(path);
}

std::optional<std::string> copy_source(const std::string& source_path) {
    struct stat info {};
    // Not a link (or gone, which cp then reports): handed over as it is.
    if (::lstat(source_path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return source_path;
    // Between this and cp the user's own files may change; the worst is a
    // copy of something else of theirs, or of the link itself (cp -r copies
    // a link it is given as a link), into a staging folder that is the run's.
    char* resolved = ::realpath(source_path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string path(resolved);
    std::free(resolved);
    return path;
}

namespace {

bool is_directory(int folder, const std::string& path) {
    struct stat info {};
    return ::fstatat(folder, path.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode);
}

bool make_tree(int folder, const std::string& path) {
    if (path.empty()) return false;
    if (::mkdirat(folder, path.c_str(), 0777) == 0) return true;
    int error = errno;
    if (error == ENOENT) {
        const std::string parent = parent_path(path);
        if (parent.empty() || parent == path || !make_tree(folder, parent)) return false;
        if (::mkdirat(folder, path.c_str(), 0777) == 0) return true;
        error = errno;
    }
    // Already there, or made meanwhile by someone else: fine if it is a directory.
    return error == EEXIST && is_directory(folder, path);
}

}  // namespace

void ensure_dir_tree(const std::string& path) { ensure_dir_tree_at(AT_FDCWD, path); }

void ensure_dir_tree_at(int folder, const std::string& path) { (void)make_tree(folder, path); }

void ensure_backup_root(const std::string& path) {
    const std::string parent = parent_path(path);
    if (!parent.empty() && parent != path) ensure_dir_tree(parent);
    // The umask may take owner bits too; only a folder made here is changed.
    if (::mkdir(path.c_str(), 0700) == 0) (void)::chmod(path.c_str(), 0700);
}

std::string prepare_copy_destination(std::string_view staging_dir, const app::BackupSource& source) {
    return prepare_copy_destination_at(AT_FDCWD, staging_dir, staging_dir, source);
}

std::string prepare_copy_destination_at(int folder, std::string_view staging_name, std::string_view staging_dir,
                                        const app::BackupSource& source) {
    ensure_dir_tree_at(folder, parent_path(copy_destination(staging_name, source.archive_subpath)));
    return copy_destination(staging_dir, source.archive_subpath);
}

}  // namespace halvorn::backup
