// Backup runs with the real cp, tar and rclone (a local alias remote named
// "Raspberry PI" in a throw-away rclone configuration).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app/app.hpp"
#include "backup/run_backup.hpp"
#include "backup/run_backup_internal.hpp"
#include "backup/run_paths.hpp"
#include "fixture.hpp"

namespace halvorn::backup {
namespace {

using backup_test::Call;
using backup_test::exit_codes_body;
using backup_test::is_dir;
using backup_test::is_file;
using backup_test::is_symlink;
using backup_test::list_dir;
using backup_test::shell_quote;
using backup_test::read_calls;
using backup_test::read_file;
using backup_test::Scratch;
using backup_test::ScopedCwd;
using backup_test::ScopedEnv;
using backup_test::shell_output;
using backup_test::wait_for_calls;
using backup_test::write_stub;

constexpr std::size_t hypr = 0;
constexpr std::size_t terraria = 1;
constexpr std::size_t zshrc = 2;
constexpr std::size_t waybar = 4;

std::vector<std::string> lines_sorted(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> archive_members(const std::string& archive) {
    return lines_sorted(shell_output("/bin/tar -tzf " + shell_quote(archive)));
}

std::string link_target(const std::string& path) {
    return shell_output("/bin/readlink " + shell_quote(path));
}

class RealTools : public ::testing::Test {
protected:
    Scratch scratch;
    std::string home = scratch / "home";
    std::string stubs = scratch / "stubs";
    std::string log = scratch / "calls.log";
    std::string remote = scratch / "pi";
    // Stubs in front of the real tools; only notify-send is a stub by default.
    ScopedEnv path{"PATH", stubs + ":/usr/bin:/bin"};
    ScopedEnv rclone_config{"RCLONE_CONFIG", scratch / "rclone.conf"};
    ScopedEnv cache{"XDG_CACHE_HOME", scratch / "cache"};

    void SetUp() override {
        scratch.write_file("rclone.conf", "[Raspberry PI]\ntype = alias\nremote = " + remote + "\n");
        scratch.make_dir("pi");
        write_stub(stubs, "notify-send", scratch / "notify.log", "exit 0");

        // A configuration folder linked from a dotfiles checkout, with a link of its own.
        scratch.write_file("dotfiles/hypr/hyprland.conf", "monitor=,preferred,auto,1\n");
        scratch.write_file("dotfiles/hypr/scripts/bar.sh", "#!/bin/sh\n");
        scratch.symlink("hyprland.conf", "dotfiles/hypr/current.conf");
        scratch.symlink("../../dotfiles/hypr", "home/.config/hypr");
        scratch.write_file("home/.zshrc", "export EDITOR=vim\n");
        scratch.write_file("home/.config/waybar/config", "{\"layer\": \"top\"}\n");
        scratch.write_file("home/.config/waybar/style.css", "* { font-size: 12px; }\n");
    }

    app::App app_selecting(const std::string& home_dir, std::initializer_list<std::size_t> chosen) const {
        app::App app = app::make_app(app::build_catalogue(home_dir));
        for (app::BackupSource& source : app.sources) source.selected = false;
        for (std::size_t index : chosen) app.sources[index].selected = true;
        return app;
    }
};

Redraw recording(const app::App& app, std::vector<std::string>& seen) {
    return [&app, &seen]() -> term::Status {
        seen.push_back(app.status);
        return {};
    };
}

TEST_F(RealTools, PacksAndUploadsTheThreeExistingOfFourSources) {
    app::App app = app_selecting(home, {hypr, terraria, zshrc, waybar});
    std::vector<std::string> frames;
    ASSERT_TRUE(run_backup(app, home, recording(app, frames)).ok());

    EXPECT_EQ(app.status, "Erfolg! 3 Objekte gepackt & hochgeladen.");
    EXPECT_EQ(frames, (std::vector<std::string>{"Sichere ausgewählte Dateien...",
                                                "Packen erfolgreich. Lade mit rclone hoch..."}));

    // Only the archive stays; its name is the run's time stamp.
    const std::vector<std::string> kept = list_dir(home + "/Backups");
    ASSERT_EQ(kept.size(), 1u);
    const std::string name = kept[0];
    ASSERT_EQ(name.size(), std::string("2025-03-07_09-05.tar.gz").size()) << name;
    ASSERT_EQ(name.substr(16), ".tar.gz");

    const std::string uploaded = remote + "/vossel/" + name;
    ASSERT_TRUE(is_file(uploaded));
    EXPECT_EQ(read_file(uploaded), read_file(home + "/Backups/" + name));
    EXPECT_EQ(archive_members(uploaded),
              (std::vector<std::string>{"./", "./hypr/", "./hypr/current.conf", "./hypr/hyprland.conf",
                                        "./hypr/scripts/", "./hypr/scripts/bar.sh", "./shell/", "./shell/zshrc",
                                        "./waybar/", "./waybar/config", "./waybar/style.css"}));

    scratch.make_dir("unpacked");
    ASSERT_EQ(backup_test::shell("/bin/tar -xzf " + shell_quote(uploaded) + " -C " + shell_quote(scratch / "unpacked")), 0);
    // The linked folder arrives as a folder with its files, the link inside it as a link.
    EXPECT_TRUE(is_dir(scratch / "unpacked/hypr"));
    EXPECT_EQ(read_file(scratch / "unpacked/hypr/hyprland.conf"), "monitor=,preferred,auto,1\n");
    EXPECT_TRUE(is_symlink(scratch / "unpacked/hypr/current.conf"));
    EXPECT_EQ(link_target(scratch / "unpacked/hypr/current.conf"), "hyprland.conf\n");
    EXPECT_EQ(read_file(scratch / "unpacked/shell/zshrc"), "export EDITOR=vim\n");
    EXPECT_EQ(read_file(scratch / "unpacked/waybar/style.css"), "* { font-size: 12px; }\n");

    EXPECT_EQ(wait_for_calls(scratch / "notify.log"),
              (std::vector<Call>{{"notify-send", "Backup & Upload fertig", "Archiv: " + name}}));
}

TEST_F(RealTools, AHomeBeginningWithADashIsNeverReadAsOptions) {
    scratch.write_file("-home/.zshrc", "setopt autocd\n");
    scratch.write_file("-home/.config/mako/config", "max-visible=3\n");
    const ScopedCwd cwd(scratch.path());
    app::App app = app_selecting("-home", {zshrc, 7});
    std::vector<std::string> frames;
    ASSERT_TRUE(run_backup_with(app, "-home", recording(app, frames), [] { return std::string("2025-03-07_09-05"); })
                    .ok());

    EXPECT_EQ(app.status, "Erfolg! 2 Objekte gepackt & hochgeladen.");
    const std::string uploaded = remote + "/vossel/2025-03-07_09-05.tar.gz";
    ASSERT_TRUE(is_file(uploaded));
    EXPECT_EQ(archive_members(uploaded),
              (std::vector<std::string>{"./", "./mako/", "./mako/config", "./shell/", "./shell/zshrc"}));
    EXPECT_EQ(list_dir(scratch / "-home/Backups"), std::vector<std::string>{"2025-03-07_09-05.tar.gz"});
}

TEST_F(RealTools, ARegularFileWhereBackupsShouldBeFailsTheCopies) {
    write_stub(stubs, "tar", log, "exit 0");
    write_stub(stubs, "rclone", log, "exit 0");
    scratch.write_file("home/Backups", "in the way\n");
    app::App app = app_selecting(home, {hypr, zshrc});
    std::vector<std::string> frames;
    ASSERT_TRUE(run_backup(app, home, recording(app, frames)).ok());

    EXPECT_EQ(app.status, "Fehler beim Kopieren/Packen!");
    EXPECT_EQ(read_file(home + "/Backups"), "in the way\n");
    EXPECT_TRUE(read_calls(log).empty()) << "nothing is packed or uploaded";
}

TEST_F(RealTools, ALinkInsideTheStagingFolderIsRemovedNotFollowed) {
    write_stub(stubs, "rclone", log, "exit 1");
    scratch.write_file("themes/precious.css", "keep me\n");
    scratch.symlink(scratch / "themes", "home/.config/waybar/themes");
    app::App app = app_selecting(home, {waybar});
    std::vector<std::string> frames;
    ASSERT_TRUE(run_backup_with(app, home, recording(app, frames), [] { return std::string("2025-03-07_09-05"); }).ok());

    EXPECT_EQ(app.status, "Archiv erstellt, aber rclone Upload fehlgeschlagen!");
    EXPECT_EQ(read_file(scratch / "themes/precious.css"), "keep me\n");
    EXPECT_EQ(list_dir(home + "/Backups"), std::vector<std::string>{"2025-03-07_09-05.tar.gz"});
    // It was a link in the staging folder, so the archive holds it as one.
    const std::string listing = shell_output("/bin/tar -tvzf " + shell_quote(home + "/Backups/2025-03-07_09-05.tar.gz") +
                                             " ./waybar/themes");
    EXPECT_EQ(listing.substr(0, 1), "l") << listing;
}

TEST_F(RealTools, TwoRunsInOneMinuteReplaceTheArchive) {
    write_stub(stubs, "rclone", log, "exit 0");
    const auto same_minute = [] { return std::string("2025-03-07_09-05"); };
    std::vector<std::string> frames;

    app::App first = app_selecting(home, {zshrc});
    ASSERT_TRUE(run_backup_with(first, home, recording(first, frames), same_minute).ok());
    app::App second = app_selecting(home, {waybar});
    ASSERT_TRUE(run_backup_with(second, home, recording(second, frames), same_minute).ok());

    const std::string archive = home + "/Backups/2025-03-07_09-05.tar.gz";
    EXPECT_EQ(list_dir(home + "/Backups"), std::vector<std::string>{"2025-03-07_09-05.tar.gz"});
    EXPECT_EQ(archive_members(archive),
              (std::vector<std::string>{"./", "./waybar/", "./waybar/config", "./waybar/style.css"}));
    const Call upload{"rclone", "copy", "--", archive, "Raspberry PI:vossel"};
    EXPECT_EQ(read_calls(log), (std::vector<Call>{upload, upload}));
}

}  // namespace
}  // namespace halvorn::backup
