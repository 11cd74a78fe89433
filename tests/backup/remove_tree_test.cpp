// Removing a staging tree as an ordinary user, for whom the modes cp -r
// copied from the sources are real obstacles.
#include "backup/remove_tree.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "backup/remove_tree_internal.hpp"

#include "fixture.hpp"
#include "harness/unprivileged.hpp"
#include "support/files.hpp"

namespace halvorn::backup {
namespace {

using backup_test::list_dir;
using backup_test::make_deep_tree;
using backup_test::OpenDescriptors;
using backup_test::with_descriptor_limit;
using testing::read_file;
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

// What a removal returned, as the unprivileged child hands it back, with
// every descriptor it left open since `open` was counted.
std::string removal(const base::Status& status, const OpenDescriptors& open) {
    return (status ? "removed" : "failed: " + base::display_form(status.error())) + open.left_open();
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
    {"FoldersOnlyReadableOrOnlySearchable",
     [](const Scratch& s) {
         s.write_file("tree/readable/a", "x\n");
         s.write_file("tree/searchable/b", "x\n");
         chmod_or_throw(s / "tree/readable", 0400);
         chmod_or_throw(s / "tree/searchable", 0100);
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
            const OpenDescriptors open;
            return removal(remove_tree(scratch / "tree"), open);
        });
        EXPECT_EQ(result, "removed");

        EXPECT_FALSE(present(scratch / "tree"));
        EXPECT_EQ(list_dir(scratch / "outside"), std::vector<std::string>{"keep.txt"});
        EXPECT_EQ(read_file(scratch / "outside/keep.txt"), "keep\n");
        EXPECT_EQ(mode_of(scratch / "outside"), 0555u) << "a link's target got new permissions";
    }
}

// A tree the user cannot wholly remove: someone else's folder inside it, or a
// parent folder the user may not write. What can go goes, whatever order the
// removal meets the names in, and the removal returns its first failure: the
// unlink that was refused, not the removals of the folders above that then
// fail as well (ENOTEMPTY).
TEST(RemoveTree, ReturnsItsFirstFailureAndRemovesTheRest) {
    if (!testing::running_as_root()) GTEST_SKIP() << "a folder of someone else's in the user's tree needs root";
    struct Case {
        const char* name;
        const char* tree;    // in the scratch folder
        const char* theirs;  // root's folder, with a file of root's in it
        std::vector<std::string> left_in_tree;
    };
    const Case cases[] = {
        {"SomeoneElsesFolderInTheTree", "tree", "tree/theirs", {"theirs"}},
        {"TheTreeInSomeoneElsesFolder", "theirs/tree", "theirs", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scratch scratch;
        const std::string tree = scratch / c.tree;
        for (const char* mine : {"a/conf", "b/deep/er/conf", "c", "d/e/f"}) {
            scratch.write_file(std::string(c.tree) + "/" + mine, "x\n");
        }
        chmod_or_throw(tree + "/b/deep", 0555);
        scratch.write_file(std::string(c.theirs) + "/file", "x\n");
        testing::hand_over(scratch.path());
        for (const std::string& roots : {scratch / c.theirs, scratch / c.theirs + "/file"}) {
            ASSERT_EQ(::lchown(roots.c_str(), 0, 0), 0) << roots;
        }

        const std::string result = testing::run_unprivileged([&] {
            const OpenDescriptors open;
            return removal(remove_tree(tree), open);
        });
        EXPECT_EQ(result, "failed: " + base::display_form(base::IoError{EACCES}));
        EXPECT_EQ(list_dir(tree), c.left_in_tree);
        EXPECT_TRUE(present(scratch / c.theirs + "/file"));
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
            const OpenDescriptors open;
            return removal(remove_tree(scratch / "tree"), open);
        });
    });
    EXPECT_EQ(result, "removed");
    EXPECT_FALSE(present(scratch / "tree"));
    EXPECT_EQ(list_dir(scratch / "outside"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(mode_of(scratch / "outside"), 0555u) << "a link's target got new permissions";
}

// A racing process swaps a folder of the tree for a link after the removal
// found it to be a folder: just before it opens it by name, or, for a folder
// its owner cannot read, right after its O_PATH opening, before its mode
// changes and it is opened again. The link goes, not what it points to, and
// the link's target keeps its mode and its files: given to the name, owner
// rwx would land on the user's key or folder, and a folder opened again by
// name would be the link's target, emptied.
enum class At { FirstOpening, SecondOpening, AfterPathOpening };

struct Swap {
    const char* name;
    const char* folder;  // the folder swapped, in the scratch folder
    std::size_t depth;   // its depth in the tree
    mode_t folder_mode;
    At at;               // when the swap comes
    const char* target;  // what the link points to, in the scratch folder
    bool target_is_folder;
    mode_t target_mode;
};

const Swap swaps[] = {
    {"AReadOnlyFolderForALinkToAKey", "tree/hypr", 1, 0555, At::FirstOpening, "key", false, 0600},
    {"AFolderWithoutPermissionForALinkToAFolder", "tree/locked", 1, 0, At::FirstOpening, "outside", true, 0500},
    // Its owner cannot read it, so it is opened a second time, O_PATH (which
    // O_DIRECTORY alone keeps from a link to a file, not to a folder).
    {"AFolderWithoutPermissionForALinkToAFolderBeforeItsSecondOpening", "tree/locked", 1, 0, At::SecondOpening,
     "outside", true, 0500},
    // The descriptor is the folder whatever bears its name by now: a mode
    // given by name reaches the read-only target, an opening by name empties
    // the writable one.
    {"AFolderWithoutPermissionForALinkToAReadOnlyFolderAfterItsPathOpening", "tree/locked", 1, 0,
     At::AfterPathOpening, "outside", true, 0500},
    {"AFolderWithoutPermissionForALinkToAWritableFolderAfterItsPathOpening", "tree/locked", 1, 0,
     At::AfterPathOpening, "outside", true, 0700},
    {"TheTreeItselfForALinkToAKey", "tree", 0, 0555, At::FirstOpening, "key", false, 0600},
};

TEST(RemoveTree, AFolderSwappedForALinkNeverPassesItsNewModeToTheTarget) {
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.name);
        const Scratch scratch;
        scratch.write_file(std::string(swap.folder) + "/inner/h.conf", "x\n");
        scratch.write_file("tree/zshrc", "x\n");
        if (swap.target_is_folder) {
            scratch.write_file(std::string(swap.target) + "/keep.txt", "keep\n");
        } else {
            scratch.write_file(swap.target, "secret\n");
        }
        chmod_or_throw(scratch / swap.target, swap.target_mode);
        chmod_or_throw(scratch / swap.folder, swap.folder_mode);
        testing::hand_over(scratch.path());

        const std::string result = testing::run_unprivileged([&] {
            const OpenDescriptors open;
            bool swapped = false;
            int openings = 0;
            const auto swap_now = [&](int parent, const std::string& name) {
                swapped = true;
                // Moving a folder to another parent needs write permission on it.
                const std::string real = scratch / swap.folder;
                if (::chmod(real.c_str(), 0700) != 0 ||
                    ::renameat(parent, name.c_str(), AT_FDCWD, (scratch / "moved").c_str()) != 0 ||
                    ::symlinkat((scratch / swap.target).c_str(), parent, name.c_str()) != 0)
                    swapped = false;
            };
            const int opening = swap.at == At::SecondOpening ? 2 : 1;
            const base::Status status = remove_tree_with(
                scratch / "tree",
                [&](int parent, const std::string& name, std::size_t depth) {
                    if (swap.at == At::AfterPathOpening || swapped || depth != swap.depth || ++openings != opening)
                        return;
                    swap_now(parent, name);
                },
                [&](int parent, const std::string& name, std::size_t depth) {
                    if (swap.at != At::AfterPathOpening || swapped || depth != swap.depth) return;
                    swap_now(parent, name);
                });
            if (!swapped) return std::string("the swap failed");
            return removal(status, open) + " after the swap";
        });
        EXPECT_EQ(result, "removed after the swap");

        EXPECT_FALSE(present(scratch / "tree"));
        EXPECT_EQ(mode_of(scratch / swap.target), swap.target_mode)
            << "the link's target got new permissions: " << std::oct << mode_of(scratch / swap.target);
        if (swap.target_is_folder) {
            EXPECT_EQ(read_file(scratch / (std::string(swap.target) + "/keep.txt")), "keep\n");
        } else {
            EXPECT_EQ(read_file(scratch / swap.target), "secret\n");
        }
    }
}

// Makes a chain of `depth` folders below `root` (make_deep_tree), then
// below its deepest folder the folders `branches` names, each holding a
// chain of its own depth.
struct Branch {
    const char* name;
    int depth;
};

void make_forked_tree(const Scratch& scratch, int depth, const std::vector<Branch>& branches) {
    scratch.make_dir("tree");
    make_deep_tree(scratch / "tree", depth, scratch / "outside");
    std::string fork = scratch / "tree";
    for (int level = 0; level < depth; ++level) fork += "/d";
    for (const Branch& branch : branches) {
        const std::string root = fork + "/" + branch.name;
        if (::mkdir(root.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + root);
        make_deep_tree(root, branch.depth, scratch / "outside");
    }
}

// Several branches deeper than the folders that keep their descriptor, under
// one folder: after the first one, the removal climbs back through ".." and
// must go down the next one with its bookkeeping of closed folders right.
struct Fork {
    const char* name;
    int depth;  // of the folder the branches are in
    std::vector<Branch> branches;
};

const Fork forks[] = {
    {"TwoBranchesUnderTheTop", 0, {{"a", 150}, {"b", 150}}},
    {"ThreeBranchesUnderAFolderAtDepth20", 20, {{"a", 150}, {"b", 17}, {"c", 150}}},
    {"BranchesAroundSixteenDeep", 1, {{"a", 15}, {"b", 16}, {"c", 17}, {"e", 18}, {"g", 40}}},
};

TEST(RemoveTree, RemovesEveryBranchDeeperThanTheOpenFoldersUnderOneFolder) {
    for (const Fork& fork : forks) {
        SCOPED_TRACE(fork.name);
        const Scratch scratch;
        scratch.write_file("outside/keep.txt", "keep\n");
        chmod_or_throw(scratch / "outside", 0555);
        make_forked_tree(scratch, fork.depth, fork.branches);
        testing::hand_over(scratch.path());

        const std::string result = testing::run_unprivileged([&] {
            return with_descriptor_limit(64, [&] {
            const OpenDescriptors open;
            return removal(remove_tree(scratch / "tree"), open);
        });
        });
        EXPECT_EQ(result, "removed");
        EXPECT_FALSE(present(scratch / "tree"));
        EXPECT_EQ(list_dir(scratch / "outside"), std::vector<std::string>{"keep.txt"});
        EXPECT_EQ(mode_of(scratch / "outside"), 0555u) << "a link's target got new permissions";
    }
}

// While the removal is 30 folders down the first of two deep branches, another
// process moves that branch out of the tree, next to folders of the user's
// named as the branches are. Climbing back, ".." of the moved branch is no
// longer the folder above it: the removal must notice and stop there, not
// take that folder for the tree and remove the second branch's name in it.
TEST(RemoveTree, ATreeMovedAwayDuringTheRemovalLosesNothingOutsideIt) {
    const Scratch scratch;
    scratch.write_file("outside/keep.txt", "keep\n");
    scratch.write_file("elsewhere/a/keep.txt", "a\n");
    scratch.write_file("elsewhere/b/keep.txt", "b\n");
    make_forked_tree(scratch, 1, {{"a", 40}, {"b", 40}});
    testing::hand_over(scratch.path());

    const std::string result = testing::run_unprivileged([&] {
        const OpenDescriptors open;
        std::string first;
        bool moved = false;
        const base::Status status =
            remove_tree_with(scratch / "tree", [&](int, const std::string& name, std::size_t depth) {
                if (depth == 2 && first.empty()) first = name;
                if (depth != 30 || moved) return;
                const std::string branch = scratch / ("tree/d/" + first);
                moved = std::rename(branch.c_str(), (scratch / "elsewhere/moved").c_str()) == 0;
            });
        if (!moved) return std::string("never moved");
        return "moved during the removal, " + removal(status, open);
    });
    // The rest of the tree stays, and the removal says why.
    EXPECT_EQ(result, "moved during the removal, failed: " + base::display_form(base::IoError{ESTALE}));
    EXPECT_EQ(list_dir(scratch / "elsewhere/a"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(list_dir(scratch / "elsewhere/b"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(read_file(scratch / "elsewhere/a/keep.txt"), "a\n");
    EXPECT_EQ(read_file(scratch / "elsewhere/b/keep.txt"), "b\n");
    EXPECT_EQ(list_dir(scratch / "outside"), std::vector<std::string>{"keep.txt"});
}

}  // namespace
}  // namespace halvorn::backup
