// Backup runs with the real cp, tar and rclone (a local alias remote named
// "Raspberry PI" in a throw-away rclone configuration).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "app/catalogue.hpp"
#include "backup/run_backup.hpp"
#include "backup/run_backup_internal.hpp"
#include "backup/run_paths.hpp"
#include "fixture.hpp"
#include "support/dotfiles.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"
#include "run_record.hpp"
#include "harness/unprivileged.hpp"

namespace halvorn::backup {
namespace {

using backup_test::Call;
using backup_test::describe;
using backup_test::exit_codes_body;
using backup_test::is_dir;
using backup_test::is_file;
using backup_test::is_symlink;
using backup_test::list_dir;
using backup_test::shell_quote;
using backup_test::read_calls;
using testing::read_file;
using backup_test::recording;
using backup_test::Scratch;
using backup_test::ScopedCwd;
using backup_test::ScopedEnv;
using backup_test::ScopedUmask;
using backup_test::shell_output;
using backup_test::wait_for_calls;
using backup_test::write_stub;
using testing::hand_over;
using testing::make_dotfiles_hypr;
using testing::run_unprivileged;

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
        make_dotfiles_hypr(scratch, "home");
        scratch.write_file("home/.zshrc", "export EDITOR=vim\n");
        scratch.write_file("home/.config/waybar/config", "{\"layer\": \"top\"}\n");
        scratch.write_file("home/.config/waybar/style.css", "* { font-size: 12px; }\n");
    }

    // A folder kept read-only inside hypr, as configuration linked in from a
    // read-only store is: cp -r copies it with the same modes.
    void add_read_only_store() const {
        scratch.write_file("dotfiles/hypr/store/inner/h.conf", "source = store\n");
        chmod_or_fail(scratch / "dotfiles/hypr/store/inner", 0555);
        chmod_or_fail(scratch / "dotfiles/hypr/store", 0555);
    }

    static void chmod_or_fail(const std::string& path, mode_t mode) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }

    // Runs `body` as an ordinary user once the whole scratch folder is theirs.
    std::string as_user(const std::function<std::string()>& body) const {
        hand_over(scratch.path());
        return run_unprivileged(body);
    }

    app::SourceCatalogue sources_selecting(const std::string& home_dir, std::initializer_list<std::size_t> chosen) const {
        app::SourceCatalogue sources = app::build_catalogue(home_dir);
        for (app::BackupSource& source : sources) source.selected = false;
        for (std::size_t index : chosen) sources[index].selected = true;
        return sources;
    }
};

const std::vector<std::string> hypr_and_zshrc_members{
    "./",         "./hypr/",         "./hypr/current.conf",      "./hypr/hyprland.conf",
    "./hypr/scripts/", "./hypr/scripts/bar.sh", "./hypr/store/", "./hypr/store/inner/",
    "./hypr/store/inner/h.conf", "./shell/", "./shell/zshrc"};

// Whether another open file of `folder` could take the run's lock right now.
bool lock_is_free(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

const AnnouncePhase announce_nothing = [](Phase) { return base::Status{}; };

TEST_F(RealTools, PacksAndUploadsTheThreeExistingOfFourSources) {
    const app::SourceCatalogue sources = sources_selecting(home, {hypr, terraria, zshrc, waybar});
    std::vector<Phase> frames;
    const base::Result<Outcome> outcome = run_backup(sources, home, recording(frames));

    EXPECT_EQ(describe(outcome), "uploaded 3");
    EXPECT_EQ(frames, (std::vector<Phase>{Phase::Begin, Phase::Uploading}));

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
    const app::SourceCatalogue sources = sources_selecting("-home", {zshrc, 7});
    std::vector<Phase> frames;
    const base::Result<Outcome> outcome =
        run_backup_with(sources, "-home", recording(frames), [] { return std::string("2025-03-07_09-05"); });

    EXPECT_EQ(describe(outcome), "uploaded 2");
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
    const app::SourceCatalogue sources = sources_selecting(home, {hypr, zshrc});
    std::vector<Phase> frames;
    const base::Result<Outcome> outcome = run_backup(sources, home, recording(frames));

    EXPECT_EQ(describe(outcome), "copy or pack failed");
    EXPECT_EQ(read_file(home + "/Backups"), "in the way\n");
    EXPECT_TRUE(read_calls(log).empty()) << "nothing is packed or uploaded";
}

TEST_F(RealTools, ALinkInsideTheStagingFolderIsRemovedNotFollowed) {
    write_stub(stubs, "rclone", log, "exit 1");
    scratch.write_file("themes/precious.css", "keep me\n");
    scratch.symlink(scratch / "themes", "home/.config/waybar/themes");
    const app::SourceCatalogue sources = sources_selecting(home, {waybar});
    std::vector<Phase> frames;
    const base::Result<Outcome> outcome =
        run_backup_with(sources, home, recording(frames), [] { return std::string("2025-03-07_09-05"); });

    EXPECT_EQ(describe(outcome), "upload failed");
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
    std::vector<Phase> frames;

    const app::SourceCatalogue first = sources_selecting(home, {zshrc});
    EXPECT_EQ(describe(run_backup_with(first, home, recording(frames), same_minute)), "uploaded 1");
    const app::SourceCatalogue second = sources_selecting(home, {waybar});
    EXPECT_EQ(describe(run_backup_with(second, home, recording(frames), same_minute)), "uploaded 1");

    const std::string archive = home + "/Backups/2025-03-07_09-05.tar.gz";
    EXPECT_EQ(list_dir(home + "/Backups"), std::vector<std::string>{"2025-03-07_09-05.tar.gz"});
    EXPECT_EQ(archive_members(archive),
              (std::vector<std::string>{"./", "./waybar/", "./waybar/config", "./waybar/style.css"}));
    const Call upload{"rclone", "copy", "--", archive, "Raspberry PI:vossel"};
    EXPECT_EQ(read_calls(log), (std::vector<Call>{upload, upload}));
}

struct TwoRuns {
    const char* name;
    const char* first_stamp;
    const char* second_stamp;
};

void PrintTo(const TwoRuns& runs, std::ostream* out) { *out << runs.name; }

class RealToolsTwoRuns : public RealTools, public ::testing::WithParamInterface<TwoRuns> {};

// As an ordinary user, read-only folders copied into the staging folder used
// to keep it from being removed; a run in the same minute then copied into it.
TEST_P(RealToolsTwoRuns, LeaveNoStagingFolderAndPackEachSourceOnce) {
    add_read_only_store();
    const TwoRuns& runs = GetParam();
    const std::string result = as_user([&] {
        std::string outcomes;
        for (const char* stamp : {runs.first_stamp, runs.second_stamp}) {
            const app::SourceCatalogue sources = sources_selecting(home, {hypr, zshrc});
            outcomes += describe(run_backup_with(sources, home, announce_nothing, [stamp] { return std::string(stamp); }));
            outcomes += "\n";
        }
        return outcomes;
    });
    EXPECT_EQ(result, "uploaded 2\nuploaded 2\n");

    std::vector<std::string> archives{std::string(runs.first_stamp) + ".tar.gz"};
    if (std::string(runs.second_stamp) != runs.first_stamp) archives.push_back(std::string(runs.second_stamp) + ".tar.gz");
    EXPECT_EQ(list_dir(home + "/Backups"), archives);
    const std::string uploaded = remote + "/vossel/" + runs.second_stamp + ".tar.gz";
    EXPECT_EQ(archive_members(uploaded), hypr_and_zshrc_members);
}

INSTANTIATE_TEST_SUITE_P(AsAnOrdinaryUser, RealToolsTwoRuns,
                         ::testing::Values(TwoRuns{"AMinuteApart", "2025-03-07_09-05", "2025-03-07_09-06"},
                                           TwoRuns{"InTheSameMinute", "2025-03-07_09-05", "2025-03-07_09-05"}),
                         testing::NameField{});

struct Leftover {
    const char* name;
    // Builds what a former run left at the staging folder's place.
    void (*make)(const Scratch& scratch, const std::string& staging);
};

void PrintTo(const Leftover& leftover, std::ostream* out) { *out << leftover.name; }

class RealToolsLeftover : public RealTools, public ::testing::WithParamInterface<Leftover> {};

// A staging folder already there when a run begins (its removal failed, or
// the program ended at the run's second frame) is removed before the copies.
TEST_P(RealToolsLeftover, TheArchiveHoldsOnlyThisRunsCopies) {
    add_read_only_store();
    scratch.write_file("elsewhere/keep.txt", "not mine to pack\n");
    const std::string staging = home + "/Backups/temp_backup_2025-03-07_09-05";
    GetParam().make(scratch, staging);

    const std::string result = as_user([&] {
        const app::SourceCatalogue sources = sources_selecting(home, {hypr, zshrc});
        return describe(
            run_backup_with(sources, home, announce_nothing, [] { return std::string("2025-03-07_09-05"); }));
    });
    EXPECT_EQ(result, "uploaded 2");

    EXPECT_EQ(list_dir(home + "/Backups"), std::vector<std::string>{"2025-03-07_09-05.tar.gz"});
    EXPECT_EQ(archive_members(remote + "/vossel/2025-03-07_09-05.tar.gz"), hypr_and_zshrc_members);
    // A link at the staging folder's place is removed, never entered.
    EXPECT_EQ(list_dir(scratch / "elsewhere"), std::vector<std::string>{"keep.txt"});
}

void stale_copy_with_read_only_folder(const Scratch&, const std::string& staging) {
    // The nested copy cp made of an existing destination, and a stale file.
    std::filesystem::create_directories(staging + "/hypr/store/inner");
    std::ofstream(staging + "/hypr/old.conf") << "stale\n";
    std::ofstream(staging + "/hypr/store/inner/h.conf") << "stale\n";
    std::ofstream(staging + "/stale.txt") << "stale\n";
    ASSERT_EQ(::chmod((staging + "/hypr/store/inner").c_str(), 0555), 0);
    ASSERT_EQ(::chmod((staging + "/hypr/store").c_str(), 0500), 0);
}

void link_to_another_folder(const Scratch& scratch, const std::string& staging) {
    std::filesystem::create_directories(std::filesystem::path(staging).parent_path());
    std::filesystem::create_directory_symlink(scratch / "elsewhere", staging);
}

void regular_file(const Scratch&, const std::string& staging) {
    std::filesystem::create_directories(std::filesystem::path(staging).parent_path());
    std::ofstream(staging) << "in the way\n";
}

INSTANTIATE_TEST_SUITE_P(AsAnOrdinaryUser, RealToolsLeftover,
                         ::testing::Values(Leftover{"StaleCopyWithReadOnlyFolders", stale_copy_with_read_only_folder},
                                           Leftover{"LinkToAnotherFolder", link_to_another_folder},
                                           Leftover{"RegularFile", regular_file}),
                         testing::NameField{});

// tar reads an archive name "host:file" as a remote archive, and rclone
// reads "name:path" as a remote: a relative home with a colon is neither.
TEST_F(RealTools, AHomeWithAColonIsAlwaysALocalPath) {
    for (const std::string& home_dir : {std::string("x:y"), std::string(":y"), scratch / "a:b"}) {
        SCOPED_TRACE(home_dir);
        const std::string relative_home = home_dir.front() == '/' ? home_dir.substr(scratch.path().size() + 1) : home_dir;
        scratch.write_file(relative_home + "/.zshrc", "setopt autocd\n");
        const ScopedCwd cwd(scratch.path());
        const app::SourceCatalogue sources = sources_selecting(home_dir, {zshrc});
        std::vector<Phase> frames;
        const base::Result<Outcome> outcome =
            run_backup_with(sources, home_dir, recording(frames), [] { return std::string("2025-03-07_09-05"); });

        EXPECT_EQ(describe(outcome), "uploaded 1");
        EXPECT_EQ(list_dir(scratch / (relative_home + "/Backups")), std::vector<std::string>{"2025-03-07_09-05.tar.gz"});
        const std::string uploaded = remote + "/vossel/2025-03-07_09-05.tar.gz";
        EXPECT_EQ(archive_members(uploaded), (std::vector<std::string>{"./", "./shell/", "./shell/zshrc"}));
        std::filesystem::remove(uploaded);
    }
}

// The lock is taken once the backup root exists and held until the staging
// folder is gone; the notification does not keep it, and an early return
// releases it.
TEST_F(RealTools, TheRunLockIsHeldFromTheCopiesToTheRemovalOnly) {
    // The notification outlives the run; it must not keep the lock.
    // Its streams go elsewhere, so the test's own output is not held open.
    write_stub(stubs, "notify-send", scratch / "notify.log",
               "exec </dev/null >/dev/null 2>&1\nsleep 5\n: > " + shell_quote(scratch / "notify.done"));
    const std::string root = home + "/Backups";
    for (const int failing_frame : {0, 2}) {
        SCOPED_TRACE(failing_frame);
        const app::SourceCatalogue sources = sources_selecting(home, {zshrc});
        std::vector<std::string> free_at_frame;
        int frame = 0;
        const AnnouncePhase announce = [&](Phase) -> base::Status {
            // The second frame falls between packing and upload.
            if (++frame == 2) free_at_frame.push_back(lock_is_free(root) ? "free" : "held");
            if (frame == failing_frame) return base::IoError{EIO};
            return {};
        };
        const base::Result<Outcome> ended =
            run_backup_with(sources, home, announce, [] { return std::string("2025-03-07_09-05"); });
        EXPECT_EQ(ended.ok(), failing_frame == 0);
        EXPECT_EQ(free_at_frame, std::vector<std::string>{"held"});
        EXPECT_TRUE(lock_is_free(root));
    }
    EXPECT_FALSE(std::filesystem::exists(scratch / "notify.done")) << "the check ran after the notification ended";
}

// The lock belongs to the open file: the tools the run waits for get its
// descriptor, so one that outlives a killed Halvorn still holds the lock;
// the notification, which outlives every run, does not.
TEST_F(RealTools, TheToolsWaitedForHoldTheRunLockAndTheNotificationDoesNot) {
    const std::string held = scratch / "held.log";
    // Each tool writes its name and each of its descriptors that is the backup root.
    const auto check = [&](const std::string& name) {
        return "for f in /proc/$$/fd/*; do [ \"$(/bin/readlink \"$f\")\" = " + shell_quote(home + "/Backups") +
               " ] && echo " + name + " ${f##*/} >> " + shell_quote(held) + "; done\necho " + name + " checked >> " +
               shell_quote(held) + "\n";
    };
    write_stub(stubs, "cp", log, check("cp") + "exec /usr/bin/cp \"$@\"");
    write_stub(stubs, "tar", log, check("tar") + "exec /usr/bin/tar \"$@\"");
    write_stub(stubs, "rclone", log, check("rclone") + "exec /usr/bin/rclone \"$@\"");
    write_stub(stubs, "notify-send", scratch / "notify.log", check("notify-send"));
    const app::SourceCatalogue sources = sources_selecting(home, {zshrc});
    const base::Result<Outcome> outcome =
        run_backup_with(sources, home, announce_nothing, [] { return std::string("2025-03-07_09-05"); });
    ASSERT_EQ(describe(outcome), "uploaded 1");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (read_file(held).value_or("").find("notify-send checked") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // One descriptor each, the same number in every tool: the run's own.
    const std::vector<std::string> lines = lines_sorted(read_file(held).value_or(""));
    ASSERT_EQ(lines.size(), 7u) << read_file(held).value_or("");
    const std::string fd = lines[0].substr(3);
    EXPECT_EQ(lines, (std::vector<std::string>{"cp " + fd, "cp checked", "notify-send checked", "rclone " + fd,
                                               "rclone checked", "tar " + fd, "tar checked"}));
}

// Where the lock cannot be taken, the run goes on without it.
TEST_F(RealTools, ABackupRootThatCannotBeOpenedIsNoReasonToStop) {
    scratch.make_dir("home/Backups");
    chmod_or_fail(home + "/Backups", 0300);
    const std::string result = as_user([&] {
        const app::SourceCatalogue sources = sources_selecting(home, {zshrc});
        return describe(
            run_backup_with(sources, home, announce_nothing, [] { return std::string("2025-03-07_09-05"); }));
    });
    EXPECT_EQ(result, "uploaded 1");
    chmod_or_fail(home + "/Backups", 0755);
    EXPECT_EQ(list_dir(home + "/Backups"), std::vector<std::string>{"2025-03-07_09-05.tar.gz"});
}

// A source deeper than the descriptor limit: cp and tar copy and pack it, and
// the staging folder goes as well, so a second run in the same minute packs
// the source once again instead of a copy nested in the stale one.
TEST_F(RealTools, ASourceDeeperThanTheDescriptorLimitLeavesNoStagingFolder) {
    constexpr std::size_t mako = 7;
    constexpr int depth = 300;
    scratch.make_dir("home/.config/mako");
    scratch.make_dir("outside");
    backup_test::make_deep_tree(home + "/.config/mako", depth, scratch / "outside");
    const std::string result = as_user([&] {
        return backup_test::with_descriptor_limit(64, [&] {
            std::string outcomes;
            for (int run = 0; run < 2; ++run) {
                const app::SourceCatalogue sources = sources_selecting(home, {mako});
                outcomes += describe(
                    run_backup_with(sources, home, announce_nothing, [] { return std::string("2025-03-07_09-05"); }));
                outcomes += "\n";
            }
            return outcomes;
        });
    });
    EXPECT_EQ(result, "uploaded 1\nuploaded 1\n");
    EXPECT_EQ(list_dir(home + "/Backups"), std::vector<std::string>{"2025-03-07_09-05.tar.gz"});
    const std::vector<std::string> members = archive_members(home + "/Backups/2025-03-07_09-05.tar.gz");
    // "./", "./mako/", a "d/" for each level, and "f" and "out" in every 40th.
    EXPECT_EQ(members.size(), 2u + depth + 2u * ((depth + 39) / 40));
    for (const std::string& member : members) ASSERT_FALSE(member.starts_with("./mako/mako")) << member;
}

// The first column of `tar -tv` for each member: "-rw-------", "drwxr-xr-x".
std::map<std::string, std::string> member_modes(const std::string& archive) {
    std::map<std::string, std::string> modes;
    std::istringstream listing(shell_output("/bin/tar -tvzf " + shell_quote(archive)));
    for (std::string line; std::getline(listing, line);) {
        const std::size_t name = line.rfind(' ');
        modes[line.substr(name + 1)] = line.substr(0, 10);
    }
    return modes;
}

// `mode`'s permission bits as `ls -l` writes them, after `type`.
std::string permission_text(char type, mode_t mode) {
    std::string text(1, type);
    const char* letters = "rwxrwxrwx";
    for (int bit = 8; bit >= 0; --bit) text.push_back((mode & (1u << bit)) != 0 ? letters[8 - bit] : '-');
    return text;
}

struct PrivacyCase {
    const char* name;
    mode_t umask;
    mode_t existing_backups;  // 0: the run creates ~/Backups
};

void PrintTo(const PrivacyCase& c, std::ostream* out) { *out << c.name; }

class RealToolsPrivacy : public RealTools, public ::testing::WithParamInterface<PrivacyCase> {};

// A home others may enter (0755) holds a 0600 file: whatever the umask, the
// archive is the user's alone, and so is a Backups folder the run creates.
// The members keep the modes cp gives them under the user's umask.
TEST_P(RealToolsPrivacy, TheArchiveIsTheUsersAloneAndItsMembersKeepTheirModes) {
    const PrivacyCase& c = GetParam();
    chmod_or_fail(home, 0755);
    chmod_or_fail(home + "/.zshrc", 0600);
    chmod_or_fail(home + "/.config/waybar", 0755);
    chmod_or_fail(home + "/.config/waybar/config", 0644);
    if (c.existing_backups != 0) {
        scratch.make_dir("home/Backups");
        chmod_or_fail(home + "/Backups", c.existing_backups);
    }
    const ScopedUmask mask(c.umask);
    const app::SourceCatalogue sources = sources_selecting(home, {zshrc, waybar});
    const base::Result<Outcome> outcome =
        run_backup_with(sources, home, announce_nothing, [] { return std::string("2025-03-07_09-05"); });
    ASSERT_EQ(describe(outcome), "uploaded 2");

    const std::string archive = home + "/Backups/2025-03-07_09-05.tar.gz";
    struct stat info {};
    ASSERT_EQ(::stat(archive.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((home + "/Backups").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.existing_backups != 0 ? c.existing_backups : 0700u);

    const std::map<std::string, std::string> modes = member_modes(archive);
    EXPECT_EQ(modes.at("./shell/zshrc"), "-rw-------");
    EXPECT_EQ(modes.at("./waybar/config"), permission_text('-', 0644 & ~c.umask));
    EXPECT_EQ(modes.at("./waybar/"), permission_text('d', 0755 & ~c.umask));
    EXPECT_EQ(modes.at("./"), permission_text('d', 0777 & ~c.umask));
}

INSTANTIATE_TEST_SUITE_P(Umasks, RealToolsPrivacy,
                         ::testing::Values(PrivacyCase{"Usual022", 022, 0}, PrivacyCase{"Group002", 002, 0},
                                           PrivacyCase{"None000", 0, 0},
                                           PrivacyCase{"Owner077", 077, 0},
                                           PrivacyCase{"ExistingBackupsKeeps0755", 022, 0755},
                                           PrivacyCase{"ExistingBackupsKeeps0750", 002, 0750}),
                         testing::NameField{});

class RealToolsUpload : public RealTools, public ::testing::WithParamInterface<mode_t> {};

// The alias remote keeps the modes rclone creates its files with: the
// uploaded copy is as private as the archive, whatever the user's umask.
TEST_P(RealToolsUpload, TheRemoteCopyIsTheUsersAlone) {
    const ScopedUmask mask(GetParam());
    const app::SourceCatalogue sources = sources_selecting(home, {zshrc});
    ASSERT_EQ(describe(run_backup_with(sources, home, announce_nothing, [] { return std::string("2025-03-07_09-05"); })),
              "uploaded 1");
    struct stat info {};
    ASSERT_EQ(::stat((remote + "/vossel/2025-03-07_09-05.tar.gz").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << std::oct << (info.st_mode & 07777);
}

INSTANTIATE_TEST_SUITE_P(Umasks, RealToolsUpload, ::testing::Values(mode_t{022}, mode_t{0}),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                             return std::string(info.param == 0 ? "None000" : "Usual022");
                         });

// Every way a run ends leaves the process with the umask it began with.
TEST_F(RealTools, TheUmaskAfterARunIsTheUmaskBeforeItHoweverItEnds) {
    struct Ending {
        const char* name;
        const char* failing_tool;  // a stub that exits 1, or none
        mode_t backups_mode;       // of a Backups made before the run; 0: none
        const char* outcome;
    };
    const Ending endings[] = {
        {"uploaded", nullptr, 0, "uploaded 1"},
        {"packing fails", "tar", 0, "copy or pack failed"},
        {"upload fails", "rclone", 0, "upload failed"},
        {"Backups refused", nullptr, 0777, "copy or pack failed"},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        std::filesystem::remove_all(home + "/Backups");
        std::filesystem::remove(stubs + "/tar");
        std::filesystem::remove(stubs + "/rclone");
        if (ending.failing_tool != nullptr) write_stub(stubs, ending.failing_tool, log, "exit 1");
        if (ending.backups_mode != 0) {
            scratch.make_dir("home/Backups");
            chmod_or_fail(home + "/Backups", ending.backups_mode);
        }
        const ScopedUmask mask(027);
        const app::SourceCatalogue sources = sources_selecting(home, {zshrc});
        EXPECT_EQ(describe(run_backup_with(sources, home, announce_nothing,
                                           [] { return std::string("2025-03-07_09-05"); })),
                  ending.outcome);
        EXPECT_EQ(backup_test::current_umask(), 027u);
    }
}

}  // namespace
}  // namespace halvorn::backup
