#include "backup/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace halvorn::backup {

namespace {

// The names in an open folder, without "." and "..". Collected before any is
// removed: readdir does not promise to list a folder that changes meanwhile.
// Reads through a duplicate, so `fd` stays open for the removals.
std::vector<std::string> names_in(int fd) {
    std::vector<std::string> names;
    const int own = ::dup(fd);
    if (own < 0) return names;
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        ::close(own);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// Removes `name` in the folder `parent` (a descriptor, or AT_FDCWD).
void remove_entry(int parent, const char* name) {
    struct stat info {};
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(info.st_mode)) {
        (void)::unlinkat(parent, name, 0);
        return;
    }
    // lstat found a folder, not a link, so this changes that folder only.
    // Its result is kept only to be dropped: glibc marks fchmodat
    // warn_unused_result under _FORTIFY_SOURCE, which a (void) cast does not
    // silence. Should it fail, the removals below fail as well, and those
    // are ignored anyway.
    if ((info.st_mode & S_IRWXU) != S_IRWXU) {
        const int changed = ::fchmodat(parent, name, (info.st_mode & 07777) | S_IRWXU, 0);
        static_cast<void>(changed);
    }
    // O_NOFOLLOW: should a link have taken the folder's place since, it is
    // not entered.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        for (const std::string& child : names_in(fd)) remove_entry(fd, child.c_str());
        ::close(fd);
    }
    (void)::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

void remove_tree(const std::string& path) { remove_entry(AT_FDCWD, path.c_str()); }

}  // namespace halvorn::backup
