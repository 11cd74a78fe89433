/*
 * Tests the folder trust check at two levels. `is_private_folder` and `is_users_private_group` are
 * pure functions, fed hand-built stat records, file-system type numbers, member lists and a group
 * test that stands in for the user database. `PrivateFolder` is then used on real folders under a
 * scratch directory, through `trusted()`, `holds()` and `clear()`. The disk tests run as whoever
 * runs the suite, so their folders belong to that user.
 */
#include "backup/private_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fixture.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"

namespace halvorn::backup {
namespace {

using backup_test::is_file;
using testing::read_file;
using backup_test::Scratch;

// `user` is the caller's uid in every `is_private_folder` call, so a folder owned by
// `someone_else` is judged as someone else's.
constexpr uid_t user = 1000;
constexpr uid_t someone_else = 1001;
constexpr gid_t users_group = 1000;   // the user's private group (the group test below says so)
constexpr gid_t shared_group = 100;   // a group with other members

// File-system type numbers passed as the `fs_type` argument; the table pairs each with modes to
// show where mode bits stop deciding trust.
constexpr std::uint32_t ext4 = 0xef53;
constexpr std::uint32_t tmpfs = 0x01021994;
constexpr std::uint32_t vfat = 0x4d44;
constexpr std::uint32_t exfat = 0x2011bab0;
constexpr std::uint32_t ntfs = 0x5346544e;
constexpr std::uint32_t ntfs3 = 0x7366746e;
constexpr std::uint32_t fuse = 0x65735546;

// `mode` carries the file-type bits too, so the `S_IFREG` rows check that a regular file is never
// trusted, whatever its permissions; `trusted` is the expected answer.
struct FolderCase {
    const char* name;
    mode_t mode;  // with the file type
    uid_t owner;
    gid_t group;
    std::uint32_t fs_type;
    bool trusted;
};

// Read across the rows: write by the owner alone is trusted, and group write is trusted only for
// `users_group`. Write by others is never trusted, with or without the sticky bit. On the vfat,
// exfat, ntfs, ntfs3 and fuse types a 0777 folder is trusted, but only while it is a directory
// owned by `user`.
const FolderCase folder_cases[] = {
    {"TheUsers0700", S_IFDIR | 0700, user, shared_group, ext4, true},
    {"TheUsers0755", S_IFDIR | 0755, user, shared_group, ext4, true},
    {"TheUsersWriteOnly0300", S_IFDIR | 0300, user, shared_group, tmpfs, true},
    {"PrivateGroupMayWrite0775", S_IFDIR | 0775, user, users_group, ext4, true},
    {"PrivateGroupSetgid2770", S_IFDIR | 02770, user, users_group, ext4, true},
    {"SharedGroupMayWrite0775", S_IFDIR | 0775, user, shared_group, ext4, false},
    {"SharedGroupMayWrite0730", S_IFDIR | 0730, user, shared_group, ext4, false},
    {"SharedGroupMayOnlyRead0750", S_IFDIR | 0750, user, shared_group, ext4, true},
    {"OthersMayWrite0777", S_IFDIR | 0777, user, users_group, ext4, false},
    {"OthersMayWrite0703", S_IFDIR | 0703, user, users_group, ext4, false},
    {"OthersMayWriteWithTheStickyBit1777", S_IFDIR | 01777, user, users_group, tmpfs, false},
    {"OthersMayWriteWithTheStickyBit1703", S_IFDIR | 01703, user, users_group, ext4, false},
    {"SomeoneElses0700", S_IFDIR | 0700, someone_else, users_group, ext4, false},
    {"SomeoneElses0755", S_IFDIR | 0755, someone_else, shared_group, ext4, false},
    {"ARegularFile", S_IFREG | 0700, user, users_group, ext4, false},
    {"VfatAll0777", S_IFDIR | 0777, user, shared_group, vfat, true},
    {"ExfatAll0777", S_IFDIR | 0777, user, shared_group, exfat, true},
    {"NtfsAll0777", S_IFDIR | 0777, user, shared_group, ntfs, true},
    {"Ntfs3All0777", S_IFDIR | 0777, user, shared_group, ntfs3, true},
    {"FuseblkAll0777", S_IFDIR | 0777, user, shared_group, fuse, true},
    {"VfatMountedForSomeoneElse", S_IFDIR | 0777, someone_else, shared_group, vfat, false},
    {"VfatRegularFile", S_IFREG | 0777, user, shared_group, vfat, false},
};

// Prints just the case name, so a failing parameter shows as its name rather than as raw bytes.
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class IsPrivateFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(IsPrivateFolder, AsACarefulToolChecksAPrivateFolder) {
    const FolderCase& c = GetParam();
    // Only mode, owner and group are set; every other stat field stays zero from the empty
    // initializer.
    struct stat folder {};
    folder.st_mode = c.mode;
    folder.st_uid = c.owner;
    folder.st_gid = c.group;
    // Only `users_group` counts as private, so a group-writable `shared_group` folder comes out
    // untrusted.
    const GroupTest is_users_private = [](gid_t group) { return group == users_group; };
    EXPECT_EQ(is_private_folder(folder, c.fs_type, user, is_users_private), c.trusted);
}

INSTANTIATE_TEST_SUITE_P(Folders, IsPrivateFolder, ::testing::ValuesIn(folder_cases),
                         testing::NameField{});

// `members` empty means the group is unknown to the database, and `user_name` empty means the user
// has no name to be listed under; both give false.
struct GroupCase {
    const char* name;
    std::optional<GroupMembers> members;
    std::optional<std::string> user_name;
    bool is_private;
};

void PrintTo(const GroupCase& c, std::ostream* out) { *out << c.name; }

class IsUsersPrivateGroup : public ::testing::TestWithParam<GroupCase> {};

TEST_P(IsUsersPrivateGroup, OnlyTheUserIsInIt) {
    const GroupCase& c = GetParam();
    EXPECT_EQ(is_users_private_group(c.members, user, c.user_name), c.is_private);
}

// The user may appear in both lists or twice (`{user, user}`) and still be alone. Any other name
// or uid, such as "mallory" or `someone_else`, makes the group shared, and two empty lists also
// give false.
const GroupCase group_cases[] = {
    {"TheUsersPrimaryGroupNobodyListed", GroupMembers{{}, {user}}, "alice", true},
    {"TheUserListedOnly", GroupMembers{{"alice"}, {}}, "alice", true},
    {"TheUserListedAndPrimary", GroupMembers{{"alice"}, {user, user}}, "alice", true},
    {"AnotherMemberListed", GroupMembers{{"alice", "mallory"}, {user}}, "alice", false},
    {"OnlyAnotherMemberListed", GroupMembers{{"mallory"}, {user}}, "alice", false},
    {"AnotherUsersPrimaryGroupToo", GroupMembers{{}, {user, someone_else}}, "alice", false},
    {"AnotherUsersPrimaryGroupOnly", GroupMembers{{"alice"}, {someone_else}}, "alice", false},
    {"NoMembersAtAll", GroupMembers{{}, {}}, "alice", false},
    {"UnknownToTheDatabase", std::nullopt, "alice", false},
    {"ListedUnderANameTheUserHasNot", GroupMembers{{"alice"}, {}}, std::nullopt, false},
};

INSTANTIATE_TEST_SUITE_P(Groups, IsUsersPrivateGroup, ::testing::ValuesIn(group_cases),
                         testing::NameField{});

// The group test is asked about the folder's own group, and only when that
// group may write.
TEST(IsPrivateFolder, AsksAboutTheFoldersGroupOnlyWhenItMayWrite) {
    std::vector<gid_t> asked;
    // Records each gid it is asked about and always answers yes, so the result never hides a call.
    const GroupTest record = [&asked](gid_t group) {
        asked.push_back(group);
        return true;
    };
    struct stat folder {};
    folder.st_uid = user;
    // This gid is neither named group, so any entry in `asked` can only have come from this
    // folder.
    folder.st_gid = 4242;
    folder.st_mode = S_IFDIR | 0755;
    EXPECT_TRUE(is_private_folder(folder, ext4, user, record));
    // At 0755 the group cannot write, so no question is asked; at 0770 it can, and the folder's
    // gid is asked once.
    folder.st_mode = S_IFDIR | 0770;
    EXPECT_TRUE(is_private_folder(folder, ext4, user, record));
    EXPECT_EQ(asked, std::vector<gid_t>{4242});
}

// The descriptor part, on real folders of whoever runs the test.
class PrivateFolderOnDisk : public ::testing::Test {
protected:
    Scratch scratch;
    // Makes the scratch folder owner-only before each test, so nothing above the test's own
    // entries is writable by others.
    void SetUp() override { ASSERT_EQ(::chmod(scratch.path().c_str(), 0700), 0); }
    // `chmod` is not affected by the umask, so each folder gets exactly the mode named.
    static void set_mode(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }
};

TEST_F(PrivateFolderOnDisk, TrustsTheUsersFolderAndALinkToOneOnly) {
    scratch.make_dir("own");
    set_mode(scratch / "own", 0755);
    scratch.make_dir("shared");
    set_mode(scratch / "shared", 01777);
    scratch.symlink("own", "link-to-own");
    scratch.symlink("shared", "link-to-shared");
    scratch.symlink("nowhere", "dangling");
    scratch.write_file("file", "not a folder\n");
    const std::pair<const char*, bool> cases[] = {
        {"own", true},         {"link-to-own", true}, {"shared", false}, {"link-to-shared", false},
        {"dangling", false},   {"file", false},       {"missing", false},
    };
    // Links are judged by the folder they reach: the link to `own` is trusted and the link to the
    // 01777 folder is not. A dangling link, a file and a missing name are all untrusted.
    for (const auto& [name, trusted] : cases) EXPECT_EQ(PrivateFolder(scratch / name).trusted(), trusted) << name;
}

TEST_F(PrivateFolderOnDisk, AFolderTheUserCannotReadIsStillChecked) {
    scratch.make_dir("write-only");
    set_mode(scratch / "write-only", 0300);
    // 0300 is trusted even though the owner cannot list the folder; adding write and search for
    // others (0303) makes it untrusted.
    EXPECT_TRUE(PrivateFolder(scratch / "write-only").trusted());
    set_mode(scratch / "write-only", 0303);
    EXPECT_FALSE(PrivateFolder(scratch / "write-only").trusted());
}

TEST_F(PrivateFolderOnDisk, HoldsSeesEveryKindOfEntryAndFollowsNoLink) {
    scratch.make_dir("root/folder");
    scratch.write_file("root/file", "x");
    scratch.symlink("nowhere", "root/dangling");
    ASSERT_EQ(::mkfifo((scratch / "root/fifo").c_str(), 0600), 0);
    const PrivateFolder root(scratch / "root");
    ASSERT_TRUE(root.trusted());
    // A dangling link still counts as held, which shows `holds` looks at the name itself and does
    // not follow it.
    for (const char* name : {"folder", "file", "dangling", "fifo"}) EXPECT_TRUE(root.holds(name)) << name;
    EXPECT_FALSE(root.holds("missing"));
    EXPECT_TRUE(PrivateFolder(scratch / "missing").holds("file")) << "an unchecked folder holds everything";
}

// What stands at a name is removed, never what it points to; a folder stays.
TEST_F(PrivateFolderOnDisk, ClearRemovesAnythingButAFolder) {
    scratch.write_file("target.txt", "keep\n");
    scratch.write_file("root/file", "old");
    // The link target lies outside `root`, so its unchanged content afterwards shows `clear`
    // removed the link, not what it points to.
    scratch.symlink(scratch / "target.txt", "root/link");
    ASSERT_EQ(::mkfifo((scratch / "root/fifo").c_str(), 0600), 0);
    scratch.write_file("root/folder/inside", "x");
    const PrivateFolder root(scratch / "root");
    ASSERT_TRUE(root.trusted());
    // Clearing a name that is not there also reports success.
    for (const char* name : {"file", "link", "fifo", "missing"}) {
        EXPECT_TRUE(root.clear(name)) << name;
        EXPECT_FALSE(root.holds(name)) << name;
    }
    EXPECT_EQ(read_file(scratch / "target.txt"), "keep\n");
    // A folder is refused and its contents stay in place.
    EXPECT_FALSE(root.clear("folder"));
    EXPECT_TRUE(is_file(scratch / "root/folder/inside"));
    // On an untrusted folder `clear` reports failure, while `holds` reports true there.
    EXPECT_FALSE(PrivateFolder(scratch / "missing").clear("file"));
}

}  // namespace
}  // namespace halvorn::backup
