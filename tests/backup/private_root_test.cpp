// Backups in a home that others may write into: someone who made Backups
// first, or left something in it, gets nothing of the user's, while the
// folders a user makes for themselves keep working. The user and the someone
// else are two ordinary users in forked children of the test, which is root;
// the real cp, tar and rclone (an alias remote) do the work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string_view>

#include "app/catalogue.hpp"
#include "backup/run_backup_internal.hpp"
#include "fixture.hpp"
#include "harness/unprivileged.hpp"
#include "run_record.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"

namespace halvorn::backup {
namespace {

namespace fs = std::filesystem;
using backup_test::describe;
using backup_test::is_dir;
using backup_test::list_dir;
using testing::read_file;
using backup_test::Scratch;
using backup_test::ScopedEnv;
using backup_test::shell_output;
using backup_test::shell_quote;
using backup_test::write_stub;
using testing::Identity;

constexpr Identity someone_else{65533, 65533};
constexpr const char* minute = "2025-03-07_09-05";
const std::string archive_name = std::string(minute) + ".tar.gz";
const std::string staging_name = std::string("temp_backup_") + minute;

constexpr std::size_t terraria = 1;  // never made in this home
constexpr std::size_t zshrc = 2;

// "" when the call succeeded, else what failed and why.
std::string step(bool ok, const std::string& what) { return ok ? "" : "[" + what + ": " + std::strerror(errno) + "]"; }

// Makes folders and files in the order of the calls, with exactly the modes
// given, up to the first step that fails.
class Making {
public:
    Making& dir(const std::string& path, mode_t mode) {
        return next([&] { return ::mkdir(path.c_str(), mode) == 0 && ::chmod(path.c_str(), mode) == 0; },
                    "mkdir " + path);
    }
    Making& file(const std::string& path, mode_t mode, const std::string& content = "") {
        return next(
            [&] {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
                if (fd < 0) return false;
                const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                                ::fchmod(fd, mode) == 0;
                ::close(fd);
                return ok;
            },
            "create " + path);
    }
    Making& fifo(const std::string& path, mode_t mode) {
        return next([&] { return ::mkfifo(path.c_str(), mode) == 0 && ::chmod(path.c_str(), mode) == 0; },
                    "mkfifo " + path);
    }
    Making& link(const std::string& target, const std::string& path) {
        return next([&] { return ::symlink(target.c_str(), path.c_str()) == 0; }, "symlink " + path);
    }
    // "" when every step succeeded, else the first that failed and why.
    const std::string& failure() const { return failure_; }

private:
    Making& next(const std::function<bool()>& act, const std::string& what) {
        if (failure_.empty()) failure_ = step(act(), what);
        return *this;
    }
    std::string failure_;
};

void give(const std::string& path, Identity who) {
    ASSERT_EQ(::lchown(path.c_str(), who.uid, who.group), 0) << path << ": " << std::strerror(errno);
}

// One line for `root` and each entry below it, links not followed: path,
// type and mode, owner and size. Equal before and after a run that changed
// nothing there.
std::string snapshot(const std::string& root) {
    std::vector<std::string> lines;
    const auto describe_entry = [&](const fs::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return;
        std::ostringstream line;
        line << path.string() << " " << std::oct << info.st_mode << std::dec << " " << info.st_uid << " "
             << info.st_size;
        lines.push_back(line.str());
    };
    describe_entry(root);
    if (is_dir(root)) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) describe_entry(entry.path());
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A descriptor on what stood at a name before the run (a file, a FIFO, a
// link's target): whatever was written through the name is read from it.
class Witness {
public:
    explicit Witness(const std::string& path)
        : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Witness() {
        if (fd_ < 0) return;
        // A reader that still waits at a FIFO (an rclone given it to upload)
        // meets a writer that closes at once, and ends.
        struct stat info {};
        if (::fstat(fd_, &info) == 0 && S_ISFIFO(info.st_mode)) {
            const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
        ::close(fd_);
    }
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;

    bool open() const { return fd_ >= 0; }

    // A file's whole content, or what a FIFO holds now.
    std::string content() const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return "[fstat failed]";
        std::string text;
        char buffer[4096];
        for (off_t offset = 0;;) {
            const ssize_t n = S_ISREG(info.st_mode) ? ::pread(fd_, buffer, sizeof buffer, offset)
                                                    : ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return text;
            text.append(buffer, static_cast<std::size_t>(n));
            offset += n;
        }
    }

private:
    std::string path_;
    int fd_;
};

std::vector<std::string> archive_members(const std::string& archive) {
    std::istringstream in(shell_output("/bin/tar -tzf " + shell_quote(archive)));
    std::vector<std::string> members;
    for (std::string line; std::getline(in, line);) members.push_back(line);
    std::sort(members.begin(), members.end());
    return members;
}

const std::vector<std::string> zshrc_members{"./", "./shell/", "./shell/zshrc"};

// A home where the user's .zshrc holds a token, an alias remote "Raspberry
// PI" and a notify-send that does nothing; all of it the user's. The home is
// shared as /tmp is (1777): anybody may create names in it.
class SharedHome : public ::testing::Test {
protected:
    Identity user = testing::unprivileged_identity;
    Scratch scratch;
    std::string home = scratch / "home";
    std::string backups = home + "/Backups";
    std::string remote = scratch / "pi";
    ScopedEnv path{"PATH", scratch / "stubs" + ":/usr/bin:/bin"};
    ScopedEnv rclone_config{"RCLONE_CONFIG", scratch / "rclone.conf"};
    ScopedEnv cache{"XDG_CACHE_HOME", scratch / "cache"};
    // Runs in the user's child before it drops root.
    std::function<std::string()> before_dropping_root;

    void SetUp() override {
        if (!testing::running_as_root()) GTEST_SKIP() << "the user and someone else are two users: that needs root";
        scratch.write_file("rclone.conf", "[Raspberry PI]\ntype = alias\nremote = " + remote + "\n");
        scratch.make_dir("pi");
        scratch.make_dir("cache");
        write_stub(scratch / "stubs", "notify-send", scratch / "notify.log", "exit 0");
        scratch.write_file("home/.zshrc", "export TOKEN=secret\n");
        testing::hand_over_to(scratch.path(), user);
        chmod_or_fail(scratch.path(), 0755);
        chmod_or_fail(home + "/.zshrc", 0600);
        chmod_or_fail(home, 01777);
    }

    static void chmod_or_fail(const std::string& path, mode_t mode) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }

    // A run of this minute as the user, with `chosen` selected. A run that
    // blocks for good (a tool at a FIFO) ends the child after a minute.
    std::string run_as_user(std::initializer_list<std::size_t> chosen) const {
        return testing::run_as(
            user,
            [&] {
                ::alarm(60);
                app::SourceCatalogue sources = app::build_catalogue(home);
                for (app::BackupSource& source : sources) source.selected = false;
                for (std::size_t index : chosen) sources[index].selected = true;
                return describe(run_backup_with(sources, home, [](Phase) { return term::Status{}; },
                                                [] { return std::string(minute); }));
            },
            before_dropping_root);
    }

    bool uploaded() const { return fs::exists(remote + "/vossel"); }

    // The archive at `folder` is a regular file of the user's alone, and
    // holds this run's copy.
    void expect_new_private_archive(const std::string& folder) const {
        const std::string archive = folder + "/" + archive_name;
        struct stat info {};
        ASSERT_EQ(::lstat(archive.c_str(), &info), 0) << archive;
        // tar would wait for good on a FIFO without a writer.
        ASSERT_TRUE(S_ISREG(info.st_mode)) << std::oct << info.st_mode;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << std::oct << info.st_mode;
        EXPECT_EQ(info.st_uid, user.uid);
        EXPECT_EQ(archive_members(archive), zshrc_members);
    }
};

// What someone else planted in a Backups of theirs before the user's run.
struct Plant {
    const char* name;
    mode_t backups_mode;
    void (*plant)(Making& making, const std::string& backups);
    bool something_to_copy;
    const char* outcome;
};

void PrintTo(const Plant& plant, std::ostream* out) { *out << plant.name; }

void their_archive_file(Making& making, const std::string& backups) {
    making.file(backups + "/" + archive_name, 0666);
}

void fifo_at_the_archive_name(Making& making, const std::string& backups) {
    making.fifo(backups + "/" + archive_name, 0666);
}

// The user may empty the staging folder itself but not the folder in it.
void staging_with_a_folder_of_theirs(Making& making, const std::string& backups) {
    const std::string staging = backups + "/" + staging_name;
    making.dir(staging, 0777)
        .file(staging + "/note.txt", 0666, "removable\n")
        .dir(staging + "/sub", 0755)
        .file(staging + "/sub/planted.conf", 0644, "planted\n");
}

class SomeoneElsesBackups : public SharedHome, public ::testing::WithParamInterface<Plant> {};

TEST_P(SomeoneElsesBackups, GetNothingOfTheUsersAndStayAsTheyWere) {
    const Plant& p = GetParam();
    ASSERT_EQ(testing::run_as(someone_else,
                              [&] {
                                  Making making;
                                  p.plant(making.dir(backups, p.backups_mode), backups);
                                  return making.failure();
                              }),
              "");
    // A FIFO's reader, so that a write through it neither blocks nor goes unseen.
    const Witness planted(backups + "/" + archive_name);
    const std::string before = snapshot(backups);

    EXPECT_EQ(run_as_user(p.something_to_copy ? std::initializer_list<std::size_t>{zshrc}
                                              : std::initializer_list<std::size_t>{terraria}),
              p.outcome);
    EXPECT_EQ(snapshot(backups), before);
    if (planted.open()) {
        EXPECT_EQ(planted.content(), "") << "the archive went through someone else's name";
    }
    EXPECT_FALSE(uploaded());
}

INSTANTIATE_TEST_SUITE_P(
    PlantedFirst, SomeoneElsesBackups,
    ::testing::Values(Plant{"TheirFileAtTheArchiveName", 0777, their_archive_file, true, "copy or pack failed"},
                      Plant{"AFifoAtTheArchiveName", 0777, fifo_at_the_archive_name, true, "copy or pack failed"},
                      Plant{"AStagingFolderTheUserCannotEmptyWithTheStickyBit", 01777, staging_with_a_folder_of_theirs,
                            true, "copy or pack failed"},
                      Plant{"NothingToCopyStaysSo", 0777, their_archive_file, false, "nothing to copy"}),
    testing::NameField{});

// A Backups of the user's own: where the run finds the archive afterwards.
struct OwnBackups {
    const char* name;
    std::string (*make)(const std::string& backups, const std::string& scratch);
    const char* archive_folder;  // relative to the scratch folder
};

void PrintTo(const OwnBackups& own, std::ostream* out) { *out << own.name; }

std::string made_by_the_run(const std::string&, const std::string&) { return ""; }
std::string made_0755(const std::string& backups, const std::string&) { return Making().dir(backups, 0755).failure(); }
std::string a_link_to_a_folder_elsewhere(const std::string& backups, const std::string& scratch) {
    return Making()
        .dir(scratch + "/disk", 0755)
        .dir(scratch + "/disk/Backups", 0700)
        .link(scratch + "/disk/Backups", backups)
        .failure();
}

class UsersOwnBackups : public SharedHome, public ::testing::WithParamInterface<OwnBackups> {};

TEST_P(UsersOwnBackups, KeepWorking) {
    const OwnBackups& own = GetParam();
    ASSERT_EQ(testing::run_as(user, [&] { return own.make(backups, scratch.path()); }), "");
    EXPECT_EQ(run_as_user({zshrc}), "uploaded 1");
    expect_new_private_archive(scratch / own.archive_folder);
    EXPECT_EQ(read_file(remote + "/vossel/" + archive_name), read_file(scratch / own.archive_folder + "/" + archive_name));
}

INSTANTIATE_TEST_SUITE_P(TheUsers, UsersOwnBackups,
                         ::testing::Values(OwnBackups{"MadeByTheRun", made_by_the_run, "home/Backups"},
                                           OwnBackups{"Made0755", made_0755, "home/Backups"},
                                           OwnBackups{"ALinkToAFolderElsewhere", a_link_to_a_folder_elsewhere,
                                                      "disk/Backups"}),
                         testing::NameField{});

// What stands at the archive name in the user's own Backups (a folder once
// writable by others, or the user's own leftovers). Made as root.
struct AtTheName {
    const char* name;
    void (*make)(const std::string& archive, const std::string& scratch, Identity user);
    const char* outcome;
};

void PrintTo(const AtTheName& at, std::ostream* out) { *out << at.name; }

void own_archive_of_this_minute(const std::string& archive, const std::string&, Identity user) {
    ASSERT_EQ(Making().file(archive, 0644, "old archive\n").failure(), "");
    give(archive, user);
}

void someone_elses_file(const std::string& archive, const std::string&, Identity) {
    ASSERT_EQ(Making().file(archive, 0666).failure(), "");
    give(archive, someone_else);
}

void own_fifo(const std::string& archive, const std::string&, Identity user) {
    ASSERT_EQ(Making().fifo(archive, 0600).failure(), "");
    give(archive, user);
}

void link_to_another_file(const std::string& archive, const std::string& scratch, Identity user) {
    ASSERT_EQ(Making().file(scratch + "/target.txt", 0600, "keep me\n").link(scratch + "/target.txt", archive).failure(),
              "");
    give(scratch + "/target.txt", user);
    give(archive, user);
}

void a_folder(const std::string& archive, const std::string&, Identity user) {
    ASSERT_EQ(Making().dir(archive, 0700).failure(), "");
    give(archive, user);
}

class WhatStandsAtTheArchiveName : public SharedHome, public ::testing::WithParamInterface<AtTheName> {};

TEST_P(WhatStandsAtTheArchiveName, IsNeverWrittenThrough) {
    const AtTheName& at = GetParam();
    ASSERT_EQ(Making().dir(backups, 0700).failure(), "");
    give(backups, user);
    const std::string archive = backups + "/" + archive_name;
    at.make(archive, scratch.path(), user);
    const Witness before(archive);
    ASSERT_TRUE(before.open());
    const std::string old_content = is_dir(archive) ? "" : before.content();

    EXPECT_EQ(run_as_user({zshrc}), at.outcome);
    if (is_dir(archive)) {
        EXPECT_FALSE(uploaded());
        return;
    }
    EXPECT_EQ(before.content(), old_content) << "the archive was written through what stood at its name";
    expect_new_private_archive(backups);
}

INSTANTIATE_TEST_SUITE_P(
    InTheUsersOwnBackups, WhatStandsAtTheArchiveName,
    ::testing::Values(AtTheName{"TheUsersOwnArchiveOfThisMinute", own_archive_of_this_minute, "uploaded 1"},
                      AtTheName{"SomeoneElsesFile", someone_elses_file, "uploaded 1"},
                      AtTheName{"TheUsersOwnFifo", own_fifo, "uploaded 1"},
                      AtTheName{"ALinkToAnotherFile", link_to_another_file, "uploaded 1"},
                      AtTheName{"AFolder", a_folder, "copy or pack failed"}),
    testing::NameField{});

// A staging folder the removal before the copies cannot empty (a folder of
// someone else's inside it) is neither copied into nor packed.
TEST_F(SharedHome, AStagingFolderThatCannotBeRemovedWhollyIsNeverPacked) {
    const std::string staging = backups + "/" + staging_name;
    ASSERT_EQ(Making()
                  .dir(backups, 0700)
                  .dir(staging, 0700)
                  .dir(staging + "/sub", 0755)
                  .file(staging + "/sub/planted.conf", 0644, "planted\n")
                  .failure(),
              "");
    give(backups, user);
    give(staging, user);
    give(staging + "/sub", someone_else);
    give(staging + "/sub/planted.conf", someone_else);

    EXPECT_EQ(run_as_user({zshrc}), "copy or pack failed");
    EXPECT_EQ(list_dir(backups), std::vector<std::string>{staging_name});
    EXPECT_EQ(list_dir(staging), std::vector<std::string>{"sub"});
    EXPECT_FALSE(uploaded());
}

// Who is in which group, as a user database of the test's own says; the run
// sees it through a mount namespace of its child's own.
constexpr Identity grouped_user{64101, 64101};
constexpr gid_t team_group = 64103;           // the user and someone else are listed
constexpr gid_t someones_primary_group = 64104;  // the user is listed, someone else's primary group
constexpr gid_t unknown_group = 64199;

const char* const passwd_fixture =
    "root:x:0:0:root:/root:/bin/sh\n"
    "halvorn-user:x:64101:64101::/nonexistent:/bin/sh\n"
    "halvorn-other:x:64102:64102::/nonexistent:/bin/sh\n"
    "halvorn-third:x:64105:64104::/nonexistent:/bin/sh\n";
const char* const group_fixture =
    "root:x:0:\n"
    "halvorn-user:x:64101:\n"
    "halvorn-other:x:64102:\n"
    "halvorn-team:x:64103:halvorn-user,halvorn-other\n"
    "halvorn-third:x:64104:halvorn-user\n";

// How a child's set-up begins when this system cannot give it private mounts.
constexpr std::string_view impossible_here = "[impossible here: ";

// In a child as root: a mount namespace of its own in which no mount reaches
// another namespace, so that the binds made after it stay the child's. ""
// when done, else what failed; a text starting with impossible_here where
// the system cannot have it.
std::string private_mounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        if (errno == EPERM) return std::string(impossible_here) + "no mount namespace of its own: unshare: EPERM]";
        return step(false, "unshare");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return "";
    if (errno != EINVAL) return step(false, "mount private");
    // "/" is no mount point (a plain chroot), and the mount that holds it
    // has its root outside, out of reach. So "/" gets a mount of its own: a
    // copy of its tree attached onto itself. Under a shared mount that
    // attachment would be passed on to the machine's namespace; the kernel
    // refuses to attach an unbindable tree there, so the copy is unbindable
    // until it is in place, and then private like the rest.
    const int tree = ::open_tree(AT_FDCWD, "/", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
    if (tree < 0) {
        if (errno == ENOSYS) return std::string(impossible_here) + "/ is no mount point and open_tree is missing]";
        return step(false, "open_tree /");
    }
    mount_attr unbindable{};
    unbindable.propagation = MS_UNBINDABLE;
    if (::mount_setattr(tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &unbindable, sizeof unbindable) != 0)
        return step(false, "mount_setattr unbindable");
    if (::move_mount(tree, "", AT_FDCWD, "/", MOVE_MOUNT_F_EMPTY_PATH) != 0) {
        if (errno == EINVAL)
            return std::string(impossible_here) +
                   "/ is no mount point, and the mount that holds it is shared]";
        return step(false, "move_mount onto /");
    }
    // The process's root is still the folder beneath the copy.
    if (::fchdir(tree) != 0 || ::chroot(".") != 0) return step(false, "enter the copy of /");
    ::close(tree);
    return step(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "mount private");
}

struct GroupWrite {
    const char* name;
    gid_t group;
    const char* outcome;
};

void PrintTo(const GroupWrite& g, std::ostream* out) { *out << g.name; }

class GroupWritableBackups : public SharedHome, public ::testing::WithParamInterface<GroupWrite> {
protected:
    GroupWritableBackups() { user = grouped_user; }
};

TEST_P(GroupWritableBackups, AreTrustedForTheUsersPrivateGroupOnly) {
    const GroupWrite& g = GetParam();
    scratch.write_file("passwd", passwd_fixture);
    scratch.write_file("group", group_fixture);
    const std::string passwd = scratch / "passwd";
    const std::string group = scratch / "group";
    // Each step only after the one before succeeded: a bind mount made
    // outside the child's own namespace would change the machine's users.
    before_dropping_root = [passwd, group] {
        if (const std::string failure = private_mounts(); !failure.empty()) return failure;
        if (::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) return step(false, "bind passwd");
        return step(::mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0, "bind group");
    };
    chmod_or_fail(home, 0755);
    ASSERT_EQ(Making().dir(backups, 0775).failure(), "");
    ASSERT_EQ(::lchown(backups.c_str(), user.uid, g.group), 0);

    const std::string outcome = run_as_user({zshrc});
    if (outcome.starts_with(impossible_here)) GTEST_SKIP() << outcome;
    EXPECT_EQ(outcome, g.outcome);
    if (std::string(g.outcome) == "uploaded 1") {
        expect_new_private_archive(backups);
    } else {
        EXPECT_TRUE(list_dir(backups).empty());
        EXPECT_FALSE(uploaded());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, GroupWritableBackups,
    ::testing::Values(GroupWrite{"TheUsersPrivateGroup", grouped_user.group, "uploaded 1"},
                      GroupWrite{"AGroupWithAnotherMember", team_group, "copy or pack failed"},
                      GroupWrite{"SomeoneElsesPrimaryGroup", someones_primary_group, "copy or pack failed"},
                      GroupWrite{"AGroupTheDatabaseDoesNotKnow", unknown_group, "copy or pack failed"}),
    testing::NameField{});

}  // namespace
}  // namespace halvorn::backup
