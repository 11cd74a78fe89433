/*
 * Table-driven test of run_backup_with: each Row builds a scratch home with the fixture sources
 * and a stub folder that is the whole PATH, selects catalogue entries, and runs the backup with a
 * phase callback that can fail on a chosen announcement and a stamp callback that counts its
 * calls. Afterwards it checks the described outcome, leaked descriptors, the announced phases, the
 * tool calls logged in order, what is left under the backup root, and the notification. Rows that
 * must not notify keep their fixture until the loop ends, so a late notify-send still has time to
 * write its log.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>

#include "app/catalogue.hpp"
#include "backup/run_backup_internal.hpp"
#include "backup/run_paths.hpp"
#include "fixture.hpp"
#include "support/dotfiles.hpp"
#include "support/files.hpp"
#include "run_record.hpp"

namespace halvorn::backup {
namespace {

using backup_test::Call;
using backup_test::describe;
using backup_test::exit_codes_body;
using backup_test::is_dir;
using backup_test::is_file;
using backup_test::no_children_left;
using backup_test::read_calls;
using backup_test::Scratch;
using backup_test::ScopedEnv;
using backup_test::wait_for_calls;
using backup_test::write_stub;

// Returned by the stamp callback and passed to make_run_paths again, so the expected paths and the
// archive name in the notification text all derive from this one value.
constexpr const char* stamp = "2025-03-07_09-05";

// Catalogue indices of the fixture home.
constexpr std::size_t hypr = 0;      // a link to a folder of a dotfiles checkout
// Indices not named here are never selected by any row.
constexpr std::size_t terraria = 1;  // missing
constexpr std::size_t zshrc = 2;     // a file
constexpr std::size_t waybar = 4;    // a folder
constexpr std::size_t wofi = 6;      // a link whose target is missing

// Records every announced phase; the announcement numbered `fail_at` fails.
struct PhaseRecorder {
    // The count is taken after the push, so 1 fails the first announcement (Begin) and 0 never
    // matches, meaning no failure.
    int fail_at = 0;
    std::vector<Phase> seen;

    base::Status operator()(Phase phase) {
        seen.push_back(phase);
        if (static_cast<int>(seen.size()) == fail_at) return base::IoError{EIO};
        return {};
    }
};

// One scenario; defaults give each stub tool a single exit 0 and expect nothing called, Begin not
// even announced, and only the backup root left.
struct Row {
    const char* name = "";
    std::set<std::size_t> selected{};
    // Exit per successive call of the tool, one list per tool; a negative entry is the signal that
    // ends it.
    std::vector<int> cp_codes{0};
    std::vector<int> tar_codes{0};
    std::vector<int> rclone_codes{0};
    std::set<std::string> missing_tools{};
    int fail_frame = 0;
    // Expected. Calls: "cp:<index>", "tar", "rclone".
    std::vector<std::string> calls{};
    std::vector<Phase> phases{};
    std::string outcome{};  // as backup_test::describe gives it
    bool notified = false;
    // True by default: only a failing first announcement returns before the root is made.
    bool root_left = true;
    bool staging_left = false;
    bool archive_left = false;
};

constexpr Phase begin = Phase::Begin;
constexpr Phase uploading = Phase::Uploading;

// Copies continue past a plain failure: with cp_codes {0, 1, 0}, cp:0 succeeds, cp:2 exits 1 and
// cp:4 still runs, yet the outcome is a failure. Missing selected sources (terraria, wofi) are
// skipped, so five selected gives three copies and "uploaded 3".
const Row rows[] = {
    {.name = "NothingSelected",
     .selected = {},
     .phases = {begin},
     .outcome = "nothing to copy"},
    {.name = "AllSelectedMissing",
     .selected = {terraria, wofi},
     .phases = {begin},
     .outcome = "nothing to copy"},
    {.name = "SecondOfThreeCopiesFails",
     .selected = {hypr, zshrc, waybar},
     .cp_codes = {0, 1, 0},
     .calls = {"cp:0", "cp:2", "cp:4"},
     .phases = {begin},
     .outcome = "copy or pack failed"},
    // Ctrl+C or Ctrl+\ that ends a tool ends the run: no later tool starts.
    // Another signal is a failure like any other.
    {.name = "SecondOfThreeCopiesInterrupted",
     .selected = {hypr, zshrc, waybar},
     .cp_codes = {0, -SIGINT, 0},
     .calls = {"cp:0", "cp:2"},
     .phases = {begin},
     .outcome = "copy or pack failed"},
    {.name = "FirstOfThreeCopiesQuit",
     .selected = {hypr, zshrc, waybar},
     .cp_codes = {-SIGQUIT, 0},
     .calls = {"cp:0"},
     .phases = {begin},
     .outcome = "copy or pack failed"},
    {.name = "SecondOfThreeCopiesTerminated",
     .selected = {hypr, zshrc, waybar},
     .cp_codes = {0, -SIGTERM, 0},
     .calls = {"cp:0", "cp:2", "cp:4"},
     .phases = {begin},
     .outcome = "copy or pack failed"},
    {.name = "PackingInterrupted",
     .selected = {hypr, zshrc, waybar},
     .tar_codes = {-SIGINT},
     .calls = {"cp:0", "cp:2", "cp:4", "tar"},
     .phases = {begin},
     .outcome = "copy or pack failed",
     .archive_left = true},
    {.name = "UploadQuit",
     .selected = {hypr, zshrc, waybar},
     .rclone_codes = {-SIGQUIT},
     .calls = {"cp:0", "cp:2", "cp:4", "tar", "rclone"},
     .phases = {begin, uploading},
     .outcome = "upload failed",
     .archive_left = true},
    {.name = "CpNotOnPath",
     .selected = {hypr, zshrc, waybar},
     .missing_tools = {"cp"},
     .phases = {begin},
     .outcome = "copy or pack failed"},
    {.name = "PackingFails",
     .selected = {hypr, zshrc, waybar},
     .tar_codes = {2},
     .calls = {"cp:0", "cp:2", "cp:4", "tar"},
     .phases = {begin},
     .outcome = "copy or pack failed",
     .archive_left = true},
    {.name = "FirstFrameFails",
     .selected = {hypr, zshrc, waybar},
     .fail_frame = 1,
     .phases = {begin},
     .outcome = "error 5",
     .root_left = false},
    {.name = "SecondFrameFails",
     .selected = {hypr, zshrc, waybar},
     .fail_frame = 2,
     .calls = {"cp:0", "cp:2", "cp:4", "tar"},
     .phases = {begin, uploading},
     .outcome = "error 5",
     .staging_left = true,
     .archive_left = true},
    {.name = "UploadFails",
     .selected = {hypr, zshrc, waybar},
     .rclone_codes = {1},
     .calls = {"cp:0", "cp:2", "cp:4", "tar", "rclone"},
     .phases = {begin, uploading},
     .outcome = "upload failed",
     .archive_left = true},
    {.name = "RcloneNotOnPath",
     .selected = {hypr, zshrc, waybar},
     .missing_tools = {"rclone"},
     .calls = {"cp:0", "cp:2", "cp:4", "tar"},
     .phases = {begin, uploading},
     .outcome = "upload failed",
     .archive_left = true},
    {.name = "FourSelectedThreeExistEverythingSucceeds",
     .selected = {hypr, terraria, zshrc, waybar, wofi},
     .calls = {"cp:0", "cp:2", "cp:4", "tar", "rclone"},
     .phases = {begin, uploading},
     .outcome = "uploaded 3",
     .notified = true,
     .archive_left = true},
    {.name = "OneSourceEverythingSucceeds",
     .selected = {zshrc},
     .calls = {"cp:2", "tar", "rclone"},
     .phases = {begin, uploading},
     .outcome = "uploaded 1",
     .notified = true,
     .archive_left = true},
    {.name = "NotifySendNotOnPath",
     .selected = {hypr, zshrc, waybar},
     .missing_tools = {"notify-send"},
     .calls = {"cp:0", "cp:2", "cp:4", "tar", "rclone"},
     .phases = {begin, uploading},
     .outcome = "uploaded 3",
     .archive_left = true},
};

// A home with the fixture sources and a folder of stub tools that is the whole PATH.
struct RowFixture {
    Scratch scratch;
    // home is what the catalogue is built from; bin is the only PATH entry.
    std::string home = scratch / "home";
    std::string bin = scratch / "bin";
    // cp, tar and rclone share this log, so the test checks their order across tools; notify-send
    // writes to its own.
    std::string log = scratch / "calls.log";
    std::string notify_log = scratch / "notify.log";

    explicit RowFixture(const Row& row) {
        // The expected hypr source is the canonical scratch/dotfiles/hypr, which the linked home
        // entry resolves to.
        testing::make_dotfiles_hypr(scratch, "home");
        scratch.write_file("home/.zshrc", "export EDITOR=vim\n");
        scratch.write_file("home/.config/waybar/config", "{}\n");
        // Resolves from home/.config to scratch/nowhere, which is never created, so wofi counts as
        // missing.
        scratch.symlink("../../nowhere", "home/.config/wofi");

        // cp makes its destination (it fails where the parent is missing, as
        // the real one would); tar leaves an archive even when it fails.
        const std::string make_last = "for last; do :; done\n: > \"$last\" || exit 1\n";
        // Each tool has its own count file, so its exit list advances independently of the others.
        add(row, "cp", make_last + exit_codes_body(row.cp_codes, scratch / "cp.count"), log);
        // The archive is the second argument of "tar -czf", so it exists even when tar fails; this
        // is why the PackingFails and PackingInterrupted rows expect archive_left.
        add(row, "tar", ": > \"$2\"\n" + exit_codes_body(row.tar_codes, scratch / "tar.count"), log);
        add(row, "rclone", exit_codes_body(row.rclone_codes, scratch / "rclone.count"), log);
        add(row, "notify-send", "exit 0", notify_log);
    }

    void add(const Row& row, const std::string& name, const std::string& body, const std::string& to) {
        // A tool listed as missing is never written, so with PATH holding only bin its lookup
        // fails; for CpNotOnPath nothing is logged at all.
        if (row.missing_tools.count(name) == 0) write_stub(bin, name, to, body);
    }

    Call expected_call(const std::string& what, const RunPaths& paths) const {
        if (what == "tar") return {"tar", "-czf", paths.archive_path, "-C", paths.staging_dir, "."};
        if (what == "rclone") return {"rclone", "copy", "--", paths.archive_path, "Raspberry PI:vossel"};
        // "cp:4" gives substr(3) "4", the waybar entry, copied to staging_dir/<its
        // archive_subpath>.
        const std::size_t index = std::stoul(what.substr(3));
        const app::CatalogueEntry& entry = app::catalogue_entries[index];
        // The linked source is handed over as the folder it points to.
        const std::string source = index == hypr ? std::filesystem::canonical(scratch / "dotfiles/hypr").string()
                                                 : home + std::string(entry.suffix);
        return {"cp", "-r", "--", source, paths.staging_dir + "/" + std::string(entry.archive_subpath)};
    }
};

TEST(RunBackup, EveryOutcome) {
    // Kept to the end: a notification wrongly started has had time to show.
    std::vector<std::pair<std::string, std::unique_ptr<RowFixture>>> quiet_rows;

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto fixture = std::make_unique<RowFixture>(row);
        // Restored at the end of each iteration, so each run sees only that row's stubs.
        const ScopedEnv path("PATH", fixture->bin);

        app::SourceCatalogue sources = app::build_catalogue(fixture->home);
        // Selection is by catalogue position, matching the index constants above.
        for (std::size_t i = 0; i < sources.size(); ++i) sources[i].selected = row.selected.count(i) > 0;

        // With fail_frame 2 the Uploading announcement fails after tar, so staging and archive
        // both remain (SecondFrameFails).
        PhaseRecorder phases{row.fail_frame, {}};
        int stamps_taken = 0;
        // Snapshot taken before the run; left_open later names any descriptor opened since and not
        // closed.
        const backup_test::OpenDescriptors open;
        const base::Result<Outcome> result = run_backup_with(
            sources, fixture->home, [&](Phase phase) { return phases(phase); },
            [&] {
                ++stamps_taken;
                return std::string(stamp);
            });

        EXPECT_EQ(describe(result), row.outcome);
        EXPECT_EQ(open.left_open(), "");
        EXPECT_EQ(phases.seen, row.phases);
        // The stamp is taken once per run, but not when Begin fails first.
        EXPECT_EQ(stamps_taken, row.fail_frame == 1 ? 0 : 1);

        const RunPaths paths = make_run_paths(fixture->home, stamp);
        std::vector<Call> expected_calls;
        for (const std::string& what : row.calls) expected_calls.push_back(fixture->expected_call(what, paths));
        EXPECT_EQ(read_calls(fixture->log), expected_calls);

        EXPECT_EQ(is_dir(paths.backup_root), row.root_left);
        EXPECT_EQ(is_dir(paths.staging_dir), row.staging_left);
        EXPECT_EQ(is_file(paths.archive_path), row.archive_left);
        // The root must hold exactly the expected names; any other leftover fails the listing
        // check.
        if (row.root_left) {
            std::vector<std::string> expected_entries;
            if (row.archive_left) expected_entries.push_back(std::string(stamp) + ".tar.gz");
            if (row.staging_left) expected_entries.push_back(std::string("temp_backup_") + stamp);
            EXPECT_EQ(backup_test::list_dir(paths.backup_root), expected_entries);
        }

        if (row.notified) {
            // Polls the log, since the notification may arrive after run_backup_with has returned.
            EXPECT_EQ(wait_for_calls(fixture->notify_log),
                      (std::vector<Call>{{"notify-send", "Backup & Upload fertig", "Archiv: 2025-03-07_09-05.tar.gz"}}));
        } else {
            // Moving the fixture here keeps its scratch folder and notify log alive for the final
            // check.
            quiet_rows.emplace_back(row.name, std::move(fixture));
        }
        // Every tool the run started must have been waited for by the time it returns.
        EXPECT_TRUE(no_children_left());
    }

    for (const auto& [name, fixture] : quiet_rows) {
        // No notify log at all means notify-send never started for this row.
        EXPECT_FALSE(testing::read_file(fixture->notify_log).has_value()) << name << ": notified";
    }
}

}  // namespace
}  // namespace halvorn::backup
