#pragma once
// The folder a run writes the user's archives into is checked before it is
// trusted, as ssh checks ~/.ssh: where others may write into the home, someone
// else can create Backups first and plant the names a run writes.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup/owned_fd.hpp"

namespace halvorn::backup {

// True for file systems whose modes and owners come from mount options, not
// from the files (vfat, exFAT, NTFS, and FUSE, which ntfs-3g and exfat-fuse
// use): USB disks are often mounted with 0777 for everything, and no chmod
// can make a folder on them private. `fs_type` is statfs's f_type.
bool modes_from_mount_options(std::uint32_t fs_type);

// Whether `group_is_users_private` is asked about a group: only for a folder
// that group may write.
using GroupTest = std::function<bool(gid_t)>;

// The decision over a folder's status (as fstat gives it) and its file
// system's type: a directory owned by `user` that nobody else may write. The
// other-write bit refuses it, with or without the sticky bit (the sticky bit
// keeps others from removing the user's names, not from creating this
// minute's first). The group-write bit is accepted only for the user's
// private group. Where modes come from mount options only the owner counts.
bool is_private_folder(const struct stat& folder, std::uint32_t fs_type, uid_t user,
                       const GroupTest& group_is_users_private);

// What the group and user databases say about one group.
struct GroupMembers {
    std::vector<std::string> listed;  // its member list
    std::vector<uid_t> primary_of;    // every user whose primary group it is
};

// A user's private group has the user as its only member, listed or as
// primary group. A group without members is not private (a setgid program's
// group: whoever runs that program writes as it), nor is a group the
// database does not know (`members` empty), since then nobody can say who
// is in it. `user_name` is the user's login name, when the database has it.
bool is_users_private_group(const std::optional<GroupMembers>& members, uid_t user,
                            const std::optional<std::string>& user_name);

// is_users_private_group over the system's group and user databases.
bool group_is_users_private(gid_t group, uid_t user);

// A folder opened once (a link at its last component followed, so that a
// Backups link to the user's own disk works) and checked with
// is_private_folder for the effective user. Once it passed, only the user
// can create or remove names in it, so a name it cleared stays free until
// the user's own tools create it. Opened with O_PATH: the check and the work
// by name need no read permission on the folder.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::string& path);
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // False when the folder could not be opened or failed the check.
    bool trusted() const { return fd_.valid(); }

    // The checked folder's descriptor (O_PATH), for the work done from it;
    // -1 when it is not trusted.
    int fd() const { return fd_.get(); }

    // Whether anything stands at `name`, a link not followed; also true
    // when that cannot be told.
    bool holds(const std::string& name) const;

    // Removes whatever that is not a folder stands at `name` (a file of
    // someone else's, a FIFO, a link), so that the next writer creates a new
    // file instead of writing through it. False when something stays there.
    bool clear(const std::string& name) const;

private:
    OwnedFd fd_;
};

}  // namespace halvorn::backup
