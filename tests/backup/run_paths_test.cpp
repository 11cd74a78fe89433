#include "backup/run_paths.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "fixture.hpp"

namespace halvorn::backup {
namespace {

using backup_test::is_dir;
using backup_test::is_file;
using backup_test::list_dir;
using backup_test::Scratch;

TEST(MakeRunPaths, JoinsWithoutNormalising) {
    const RunPaths paths = make_run_paths("/home/u/", "2025-03-07_09-05");
    EXPECT_EQ(paths.timestamp, "2025-03-07_09-05");
    EXPECT_EQ(paths.backup_root, "/home/u//Backups");
    EXPECT_EQ(paths.staging_dir, "/home/u//Backups/temp_backup_2025-03-07_09-05");
    EXPECT_EQ(paths.archive_path, "/home/u//Backups/2025-03-07_09-05.tar.gz");
}

TEST(ParentPath, DropsTheLastComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"/s/hypr", "/s"},      {"/s/games/Terraria", "/s/games"},
        {"/h//Backups", "/h"},  {"/s/shell/", "/s"},
        {"/top", "/"},          {"relative/x", "relative"},
        {"single", ""},         {"/", ""},
    };
    for (const auto& [path, parent] : cases) EXPECT_EQ(parent_path(path), parent) << path;
}

TEST(LocalPath, OnlyAColonBeforeTheFirstSlashGetsDotSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"x:y/Backups/a.tar.gz", "./x:y/Backups/a.tar.gz"},
        {":y/Backups/a.tar.gz", "./:y/Backups/a.tar.gz"},
        {"x:/a.tar.gz", "./x:/a.tar.gz"},
        {"/home/x:y/Backups/a.tar.gz", "/home/x:y/Backups/a.tar.gz"},
        {"home/x:y/a.tar.gz", "home/x:y/a.tar.gz"},
        {"-home/Backups/a.tar.gz", "-home/Backups/a.tar.gz"},
    };
    for (const auto& [path, local] : cases) EXPECT_EQ(local_path(path), local) << path;
}

// What a source is handed to cp as, for each way a dotfiles checkout links
// it in; `home` is relative (with a colon) and read from the scratch folder.
TEST(CopySource, ALinkIsHandedOverAsWhereItsLinksLead) {
    Scratch scratch;
    const backup_test::ScopedCwd cwd(scratch.path());
    const std::string base = std::filesystem::canonical(scratch.path()).string();
    scratch.write_file("dotfiles/hypr/hyprland.conf", "");
    scratch.write_file("dotfiles/zshrc", "");
    scratch.symlink("hyprland.conf", "dotfiles/hypr/current.conf");
    scratch.symlink("../../dotfiles/hypr", "x:y/.config/hypr");
    scratch.symlink("../dotfiles/zshrc", "x:y/.zshrc");
    scratch.symlink("bar", "x:y/.config/waybar");
    scratch.symlink("../../dotfiles/hypr/current.conf", "x:y/.config/bar");
    scratch.symlink(scratch / "dotfiles/hypr", "x:y/.config/zellij");
    scratch.symlink("../../nowhere", "x:y/.config/wofi");
    scratch.symlink("mako", "x:y/.config/mako");
    scratch.write_file("x:y/.config/opencode/agents/a.md", "");
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        // Not a link: as it is, relative and all.
        {"x:y/.config/opencode/agents", "x:y/.config/opencode/agents"},
        {"x:y/.config/opencode/agents/a.md", "x:y/.config/opencode/agents/a.md"},
        // A relative link to a folder, to a file; a chain whose last link is
        // a link inside the folder; an absolute link.
        {"x:y/.config/hypr", base + "/dotfiles/hypr"},
        {"x:y/.zshrc", base + "/dotfiles/zshrc"},
        {"x:y/.config/waybar", base + "/dotfiles/hypr/hyprland.conf"},
        {"x:y/.config/zellij", base + "/dotfiles/hypr"},
        // A link found through a linked folder on the way.
        {"x:y/.config/hypr/current.conf", base + "/dotfiles/hypr/hyprland.conf"},
        // Leads nowhere (gone since the existence test), or round in a loop.
        {"x:y/.config/wofi", std::nullopt},
        {"x:y/.config/mako", std::nullopt},
        // Gone altogether: cp is handed the path and reports it.
        {"x:y/.config/starship.toml", "x:y/.config/starship.toml"},
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(copy_source(source), expected) << source;
}

class EnsureDirTree : public ::testing::Test {
protected:
    Scratch scratch;
};

TEST_F(EnsureDirTree, CreatesMissingAncestorsWithTheUmaskApplied) {
    const mode_t previous = ::umask(027);
    ensure_dir_tree(scratch / "a/b/c");
    ::umask(previous);
    for (const char* dir : {"a", "a/b", "a/b/c"}) {
        struct stat info {};
        ASSERT_EQ(::stat((scratch / dir).c_str(), &info), 0) << dir;
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0750u) << dir;
    }
}

TEST_F(EnsureDirTree, AnExistingDirectoryIsLeftAsItIs) {
    scratch.write_file("root/keep.txt", "old");
    ensure_dir_tree(scratch / "root");
    EXPECT_EQ(list_dir(scratch / "root"), std::vector<std::string>{"keep.txt"});
    // A link to a directory is a directory here, as for mkdir -p.
    scratch.symlink("root", "link");
    ensure_dir_tree(scratch / "link/inner");
    EXPECT_TRUE(is_dir(scratch / "root/inner"));
}

TEST_F(EnsureDirTree, ARegularFileInTheWayFailsSilently) {
    scratch.write_file("Backups", "not a folder");
    ensure_dir_tree(scratch / "Backups");
    ensure_dir_tree(scratch / "Backups/temp_backup_x/games");
    EXPECT_TRUE(is_file(scratch / "Backups"));
    EXPECT_EQ(list_dir(scratch.path()), std::vector<std::string>{"Backups"});
}

TEST(PrepareCopyDestination, CreatesOnlyTheParentOfEachCopy) {
    // Every catalogue entry: one-component sub-paths need only the staging
    // folder, the others their first component; "shell" is made once and
    // found present the second time.
    Scratch scratch;
    const std::string staging = scratch / "Backups/temp_backup_t";
    for (const app::CatalogueEntry& entry : app::catalogue_entries) {
        const app::BackupSource source{entry.label, "/unused" + std::string(entry.suffix), entry.archive_subpath};
        const std::string destination = prepare_copy_destination(staging, source);
        EXPECT_EQ(destination, staging + "/" + std::string(entry.archive_subpath));
        EXPECT_TRUE(is_dir(parent_path(destination))) << destination;
        EXPECT_FALSE(is_dir(destination)) << "the copy itself is the tool's to make";
    }
    EXPECT_EQ(list_dir(staging), (std::vector<std::string>{"games", "opencode", "shell"}));
}

TEST(PrepareCopyDestination, AOneComponentSubpathCreatesTheStagingFolderOnly) {
    Scratch scratch;
    ensure_dir_tree(scratch / "Backups");
    const app::BackupSource hypr{"Hyprland Config", "/h/.config/hypr", "hypr"};
    EXPECT_EQ(prepare_copy_destination(scratch / "Backups/temp_backup_t", hypr), scratch / "Backups/temp_backup_t/hypr");
    EXPECT_EQ(list_dir(scratch / "Backups"), std::vector<std::string>{"temp_backup_t"});
    EXPECT_TRUE(list_dir(scratch / "Backups/temp_backup_t").empty());
}

}  // namespace
}  // namespace halvorn::backup
