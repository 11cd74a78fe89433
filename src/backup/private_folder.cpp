/*
 * Judges whether a folder belongs to the effective user alone. The constructor opens it once,
 * reads its status and file system type through that descriptor, and passes both to
 * is_private_folder. The group databases are consulted only through the lambda it hands over.
 * group_is_users_private collects the group's listed members and every account whose primary group
 * it is, and is_users_private_group decides over those lists. The descriptor is kept only when the
 * check passes; holds and clear then work by name relative to it.
 */
#include "backup/private_folder.hpp"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace halvorn::backup {

namespace {

// statfs f_type values (the kernel's magic numbers).
constexpr std::uint32_t msdos_magic = 0x4d44;       // msdos and vfat
constexpr std::uint32_t exfat_magic = 0x2011bab0;   // the kernel's exfat
constexpr std::uint32_t ntfs_magic = 0x5346544e;    // the old kernel ntfs driver
constexpr std::uint32_t ntfs3_magic = 0x7366746e;   // ntfs3
constexpr std::uint32_t fuse_magic = 0x65735546;    // every FUSE file system

}  // namespace

bool modes_from_mount_options(std::uint32_t fs_type) {
    // FUSE counts as a whole: the modes its daemon shows are its own choice,
    // and without allow_other no other user reaches the mount at all.
    switch (fs_type) {
        case msdos_magic:
        case exfat_magic:
        case ntfs_magic:
        case ntfs3_magic:
        case fuse_magic:
            return true;
        default:
            return false;
    }
}

bool is_private_folder(const struct stat& folder, std::uint32_t fs_type, uid_t user,
                       const GroupTest& group_is_users_private) {
    if (!S_ISDIR(folder.st_mode) || folder.st_uid != user) return false;
    if (modes_from_mount_options(fs_type)) return true;
    // Other-write refuses the folder before any group lookup, so even the user's private group
    // cannot rescue mode 0777.
    if ((folder.st_mode & S_IWOTH) != 0) return false;
    // The database lookups run only when the group-write bit is set: mode 0755 returns true at
    // once, while 0775 asks about the group.
    return (folder.st_mode & S_IWGRP) == 0 || group_is_users_private(folder.st_gid);
}

bool is_users_private_group(const std::optional<GroupMembers>& members, uid_t user,
                            const std::optional<std::string>& user_name) {
    if (!members) return false;
    // When the user's name is unknown, the empty optional compares unequal to every name, so any
    // listed member makes the group not private.
    const bool all_listed_are_user = std::all_of(members->listed.begin(), members->listed.end(),
                                                 [&](const std::string& name) { return name == user_name; });
    const bool all_primary_are_user = std::all_of(members->primary_of.begin(), members->primary_of.end(),
                                                  [&](uid_t uid) { return uid == user; });
    // Two empty lists pass both all_of tests vacuously, so at least one member is also required.
    const bool user_is_in_it = !members->listed.empty() || !members->primary_of.empty();
    return all_listed_are_user && all_primary_are_user && user_is_in_it;
}

bool group_is_users_private(gid_t group, uid_t user) {
    std::optional<GroupMembers> members;
    if (const struct group* entry = ::getgrgid(group)) {
        members.emplace();
        for (char* const* name = entry->gr_mem; name != nullptr && *name != nullptr; ++name) {
            members->listed.emplace_back(*name);
        }
        ::setpwent();
        while (const struct passwd* account = ::getpwent()) {
            if (account->pw_gid == group) members->primary_of.push_back(account->pw_uid);
        }
        ::endpwent();
    }
    std::optional<std::string> user_name;
    if (const struct passwd* account = ::getpwuid(user)) user_name = account->pw_name;
    return is_users_private_group(members, user, user_name);
}

PrivateFolder::PrivateFolder(const std::string& path) {
    OwnedFd folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return;
    struct stat status {};
    struct statfs file_system {};
    const uid_t user = ::geteuid();
    if (::fstat(folder.get(), &status) == 0 && ::fstatfs(folder.get(), &file_system) == 0 &&
        is_private_folder(status, static_cast<std::uint32_t>(file_system.f_type), user,
                          [user](gid_t group) { return group_is_users_private(group, user); })) {
        // Any failed step leaves fd_ at -1, so trusted() is false and the local descriptor closes
        // here.
        fd_ = std::move(folder);
    }
}

bool PrivateFolder::holds(const std::string& name) const {
    struct stat entry {};
    // An error other than ENOENT, such as EACCES, counts as something present, since nothing there
    // can be ruled out.
    return ::fstatat(fd_.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

bool PrivateFolder::clear(const std::string& name) const {
    // unlinkat without AT_REMOVEDIR leaves a folder in place (EISDIR).
    return ::unlinkat(fd_.get(), name.c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace halvorn::backup
