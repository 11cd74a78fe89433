// Removing a staging tree as an ordinary user, for whom the modes cp -r
// copied from the sources are real obstacles.
#include "backup/remove_tree.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

#include "fixture.hpp"
#include "support/unprivileged.hpp"

namespace halvorn::backup {
namespace {

using backup_test::list_dir;
using backup_test::make_deep_tree;
using backup_test::with_descriptor_limit;
using backup_test::read_file;
using backup_test::Scratch;

void chmod_or_throw(const std::string& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path);
}

mode_t mode_of(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool present(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Each tree is made at "tree" in the scratch folder; "outside" is a folder
// with mode 0555 that links in the tree may point to.
struct Tree {
    const char* name;
    std::function<void(const Scratch&)> make;
};

const Tree trees[] = {
    {"NestedReadOnlyFolders",
     [](const Scratch& s) {
         s.write_file("tree/hypr/store/inner/h.conf", "x\n");
         chmod_or_throw(s / "tree/hypr/store/inner", 0555);
         chmod_or_throw(s / "tree/hypr/store", 0555);
         chmod_or_throw(s / "tree", 0555);
     }},
    {"FolderWithoutAnyPermission",
     [](const Scratch& s) {
         s.write_file("tree/locked/secret", "x\n");
         chmod_or_throw(s / "tree/locked", 0);
     }},
    {"ReadOnlyFileInAReadOnlyFolder",
     [](const Scratch& s) {
         s.write_file("tree/shell/zshrc", "x\n");
         chmod_or_throw(s / "tree/shell/zshrc", 0444);
         chmod_or_throw(s / "tree/shell", 0500);
     }},
    {"LinkToAReadOnlyFolderInside",
     [](const Scratch& s) {
         s.symlink(s / "outside", "tree/waybar/themes");
         chmod_or_throw(s / "tree/waybar", 0555);
     }},
    {"TheTreeItselfIsALink", [](const Scratch& s) { s.symlink(s / "outside", "tree"); }},
    {"TheTreeIsAFile", [](const Scratch& s) { s.write_file("tree", "x\n"); }},
    {"NothingThere", [](const Scratch&) {}},
};

TEST(RemoveTree, RemovesEveryTreeAsAnOrdinaryUserAndNeverFollowsALink) {
    for (const Tree& tree : trees) {
        SCOPED_TRACE(tree.name);
        const Scratch scratch;
        scratch.write_file("outside/keep.txt", "keep\n");
        chmod_or_throw(scratch / "outside", 0555);
        tree.make(scratch);
        testing::hand_over(scratch.path());

        const std::string result = testing::run_unprivileged([&] {
            remove_tree(scratch / "tree");
            return std::string("removed");
        });
        EXPECT_EQ(result, "removed");

        EXPECT_FALSE(present(scratch / "tree"));
        EXPECT_EQ(list_dir(scratch / "outside"), std::vector<std::string>{"keep.txt"});
        EXPECT_EQ(read_file(scratch / "outside/keep.txt"), "keep\n");
        EXPECT_EQ(mode_of(scratch / "outside"), 0555u) << "a link's target got new permissions";
    }
}

// A tree deeper than the descriptor limit (cp -r and tar copy and pack it
// fine): removed all the same, with the links in it removed, not followed.
TEST(RemoveTree, RemovesATreeDeeperThanTheDescriptorLimit) {
    const Scratch scratch;
    scratch.write_file("outside/keep.txt", "keep\n");
    chmod_or_throw(scratch / "outside", 0555);
    scratch.make_dir("tree");
    make_deep_tree(scratch / "tree", 400, scratch / "outside");
    testing::hand_over(scratch.path());

    const std::string result = testing::run_unprivileged([&] {
        return with_descriptor_limit(64, [&] {
            remove_tree(scratch / "tree");
            return std::string("removed");
        });
    });
    EXPECT_EQ(result, "removed");
    EXPECT_FALSE(present(scratch / "tree"));
    EXPECT_EQ(list_dir(scratch / "outside"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(mode_of(scratch / "outside"), 0555u) << "a link's target got new permissions";
}

}  // namespace
}  // namespace halvorn::backup
