#include "backup/remove_tree.hpp"
#include "backup/remove_tree_internal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backup/owned_fd.hpp"

namespace halvorn::backup {

namespace {

// How many folders on the way down keep their descriptor. A tree may be
// deeper than the descriptor limit (cp and tar copy and pack such trees), so
// the folders further up are closed and, once the removal climbs back to
// them, opened again through "..".
constexpr std::size_t open_levels = 16;

// The first failure of a removal. The helpers below return an errno value
// (0 for none) and the removal notes it here. A name gone already counts as
// removed, so ENOENT is none.
class FirstError {
public:
    void note(int error) {
        if (first_ == 0 && error != ENOENT) first_ = error;
    }
    base::Status status() const {
        if (first_ == 0) return {};
        return base::IoError{first_};
    }

private:
    int first_ = 0;
};

// One folder on the way down: its name in the folder above (for the top
// one, the name or path given), who it is, its descriptor (none while closed), and
// the names in it still to remove.
struct Level {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    OwnedFd fd;
    std::vector<std::string> pending;
};

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in an open folder, without "." and "..", added to `names`.
// Collected before any is removed: readdir does not promise to list a folder
// that changes meanwhile. Reads through a duplicate, so `fd` stays open for
// the removals. 0, or the error; a failure leaves the names read so far, and
// the folder's own removal then fails too.
int names_in(int fd, std::vector<std::string>& names) {
    OwnedFd own(::dup(fd));
    if (!own.valid()) return errno;
    const std::unique_ptr<DIR, CloseDir> dir(::fdopendir(own.get()));
    if (dir == nullptr) return errno;
    own.release();  // closedir closes it
    for (;;) {
        // readdir tells its end from its failure only by errno.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) return errno;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
}

// Opens the folder `name` in `parent` (a descriptor, or AT_FDCWD) and gives
// it owner read, write and search permission, so it can be emptied: cp -r
// keeps a source folder's mode. 0, with the folder in `folder`, or the error
// that kept a folder from being opened there.
//
// The mode changes only through a descriptor of the folder itself, opened
// with O_NOFOLLOW | O_DIRECTORY, so it is never a link's target that gets it:
// by name, a link put in the folder's place after the check would be
// followed. O_NOFOLLOW | O_DIRECTORY refuses a link (ENOTDIR), and once
// open, the descriptor stays that folder whatever is renamed meanwhile.
// - A folder its owner may read (0555, 0500, 0400) opens O_RDONLY, and
//   fchmod changes it.
// - Without owner read (0000, 0300, 0100) an ordinary user cannot open their
//   own folder O_RDONLY (EACCES; root can, it reads any folder). O_PATH opens
//   it, with search permission needed only on the folder above, but fchmod
//   refuses an O_PATH descriptor (EBADF), and glibc's fchmodat refuses
//   AT_EMPTY_PATH (EINVAL, also where the kernel has fchmodat2). chmod of
//   /proc/self/fd/N changes the folder that descriptor holds, not whatever
//   bears its name by now; "." opened through the descriptor is then that
//   same folder. Without /proc such a folder keeps its mode and stays.
// `before_opening` is called before each opening by name, `after_path_opening`
// right after the O_PATH one.
int open_folder(int parent, const std::string& name, const std::function<void()>& before_opening,
                const std::function<void()>& after_path_opening, OwnedFd& folder) {
    before_opening();
    folder.reset(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.valid()) {
        struct stat info {};
        if (::fstat(folder.get(), &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU) {
            // Whether it worked shows in the removals below.
            [[maybe_unused]] const int opened_up = ::fchmod(folder.get(), (info.st_mode & 07777) | S_IRWXU);
        }
        return 0;
    }
    if (errno != EACCES) return errno;
    before_opening();
    const OwnedFd path_fd(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!path_fd.valid()) return errno;
    after_path_opening();
    struct stat info {};
    if (::fstat(path_fd.get(), &info) == 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(path_fd.get());
        // Whether it worked shows in the open below.
        [[maybe_unused]] const int opened_up = ::chmod(self.c_str(), (info.st_mode & 07777) | S_IRWXU);
    }
    folder.reset(::openat(path_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.valid() ? 0 : errno;
}

// Opens the folder `name` in `parent` to empty it (open_folder) as `level`,
// its names still to be read. 0, or the error that kept it from being opened.
int enter(int parent, const std::string& name, Level& level, const std::function<void()>& before_opening,
          const std::function<void()>& after_path_opening) {
    OwnedFd fd;
    if (const int opening = open_folder(parent, name, before_opening, after_path_opening, fd); opening != 0)
        return opening;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return errno;
    level = Level{name, opened.st_dev, opened.st_ino, std::move(fd), {}};
    return 0;
}

// Opens `level` again through ".." of its open child folder. 0, or the error:
// ESTALE when that is not the folder it was (the tree was moved meanwhile).
int reopen(Level& level, int child_fd) {
    OwnedFd fd(::openat(child_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return errno;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || info.st_dev != level.device || info.st_ino != level.inode) return ESTALE;
    level.fd = std::move(fd);
    return 0;
}

// The folders of the tree at `top` in `top_parent` (a descriptor, or
// AT_FDCWD for a path), from the top one down; levels below `first_open`
// have their descriptors closed.
class Removal {
public:
    Removal(int top_parent, std::string top, const BeforeOpening& before_opening,
            const AfterPathOpening& after_path_opening)
        : top_parent_(top_parent),
          top_(std::move(top)),
          before_opening_(before_opening),
          after_path_opening_(after_path_opening) {}
    Removal(const Removal&) = delete;
    Removal& operator=(const Removal&) = delete;

    base::Status run() {
        remove_entry(top_parent_, top_);
        while (!levels_.empty()) {
            Level& deepest = levels_.back();
            if (deepest.pending.empty()) {
                if (!leave()) break;
                continue;
            }
            const std::string name = std::move(deepest.pending.back());
            deepest.pending.pop_back();
            remove_entry(deepest.fd.get(), name);
        }
        return errors_.status();
    }

private:
    // Removes a file or link at once; enters a folder, to be removed once empty.
    void remove_entry(int parent, const std::string& name) {
        struct stat info {};
        if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            errors_.note(errno);
            return;
        }
        if (!S_ISDIR(info.st_mode)) {
            if (::unlinkat(parent, name.c_str(), 0) != 0) errors_.note(errno);
            return;
        }
        const std::size_t depth = levels_.size();
        Level level;
        const auto before = [&] {
            if (before_opening_) before_opening_(parent, name, depth);
        };
        const auto after_path = [&] {
            if (after_path_opening_) after_path_opening_(parent, name, depth);
        };
        if (const int opening = enter(parent, name, level, before, after_path); opening != 0) {
            // Unreadable: it goes only if it is empty already, and else the
            // opening's failure is what kept it. No folder any more (a link
            // took its place): the name goes, never its target.
            if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) return;
            if (errno != ENOTDIR) {
                errors_.note(opening);
            } else if (::unlinkat(parent, name.c_str(), 0) != 0) {
                errors_.note(errno);
            }
            return;
        }
        errors_.note(names_in(level.fd.get(), level.pending));
        levels_.push_back(std::move(level));
        if (levels_.size() - first_open_ > open_levels) {
            levels_[first_open_].fd.reset();
            ++first_open_;
        }
    }

    // The deepest folder is empty (as far as it could be emptied): removes it
    // from the one above, opening that one again if it was closed. False when
    // the folder above cannot be reached again; the rest then stays.
    bool leave() {
        Level done = std::move(levels_.back());
        levels_.pop_back();
        int parent = top_parent_;
        if (!levels_.empty()) {
            Level& above = levels_.back();
            if (!above.fd.valid()) {
                if (const int reopening = reopen(above, done.fd.get()); reopening != 0) {
                    errors_.note(reopening);
                    return false;
                }
                first_open_ = levels_.size() - 1;
            }
            parent = above.fd.get();
        }
        done.fd.reset();
        // A link put in the folder's place after it was opened: the name
        // goes, never its target.
        if (::unlinkat(parent, done.name.c_str(), AT_REMOVEDIR) == 0) return true;
        if (errno != ENOTDIR) {
            errors_.note(errno);
        } else if (::unlinkat(parent, done.name.c_str(), 0) != 0) {
            errors_.note(errno);
        }
        return true;
    }

    int top_parent_;
    std::string top_;
    const BeforeOpening& before_opening_;
    const AfterPathOpening& after_path_opening_;
    std::vector<Level> levels_;
    std::size_t first_open_ = 0;
    FirstError errors_;
};

}  // namespace

base::Status remove_tree_with(const std::string& path, const BeforeOpening& before_opening,
                              const AfterPathOpening& after_path_opening) {
    return Removal(AT_FDCWD, path, before_opening, after_path_opening).run();
}

base::Status remove_tree(const std::string& path) { return remove_tree_with(path, {}, {}); }

base::Status remove_tree_at(int folder, const std::string& name) { return Removal(folder, name, {}, {}).run(); }

}  // namespace halvorn::backup
