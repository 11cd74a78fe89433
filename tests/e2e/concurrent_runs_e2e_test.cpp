// Two Halvorn instances in one home, each in its own pseudo-terminal and as an
// ordinary user, press `b` together: with the real cp (slowed down), tar and
// rclone (a local alias remote), the runs take turns instead of sharing the
// staging folder and the archive of their common minute.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <thread>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../backup/fixture.hpp"
#include "harness/pty_harness.hpp"
#include "harness/unprivileged.hpp"
#include "support/files.hpp"
#include "support/param_name.hpp"
#include "support/program_options.hpp"

namespace {

using namespace halvorn::testing;
using halvorn::backup_test::list_dir;
using halvorn::backup_test::shell;
using halvorn::backup_test::shell_output;
using halvorn::backup_test::shell_quote;
using halvorn::testing::read_file;

constexpr std::string_view begin_status = "Sichere ausgewählte Dateien...";
constexpr std::string_view success = "Erfolg! 2 Objekte gepackt & hochgeladen.";

// Random bytes, so the archive is large and gzip has real work to do.
std::string random_bytes(std::size_t count) {
    std::mt19937 generator(9);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ConcurrentRunsE2E, TwoInstancesPressingBTogetherTakeTurnsAndUploadIntactArchives) {
    TempDir scratch;
    const std::string root = scratch.path();
    const std::string home = root + "/home";
    const std::string log = root + "/tools.log";
    scratch.write_file("home/.config/hypr/big.bin", random_bytes(2 << 20));
    scratch.write_file("home/.zshrc", "export EDITOR=vim\n");
    scratch.write_file("rclone.conf", "[Raspberry PI]\ntype = alias\nremote = " + root + "/pi\n");
    scratch.make_dir("pi");
    scratch.make_dir("uploads");
    // $PPID of a tool is the Halvorn instance that started it. The slowed cp
    // keeps a run busy long enough for the other to press `b` meanwhile; the
    // rclone wrapper keeps a copy of every archive it is handed.
    scratch.write_file("tools/cp", "#!/bin/sh\necho \"cp $PPID\" >> " + shell_quote(log) +
                                       "\nsleep 1\nexec /usr/bin/cp \"$@\"\n");
    scratch.write_file("tools/rclone", "#!/bin/sh\necho \"rclone $PPID\" >> " + shell_quote(log) + "\n" +
                                           "/usr/bin/cp -- \"$3\" " + shell_quote(root + "/uploads/") + "$$.tar.gz\n" +
                                           "/usr/bin/rclone \"$@\"\nstatus=$?\n" + "echo \"uploaded $PPID\" >> " +
                                           shell_quote(log) + "\nexit $status\n");
    scratch.write_file("tools/notify-send", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(shell("chmod 0755 " + shell_quote(root + "/tools") + "/*"), 0);
    // The ordinary user may not reach the build folder (a checkout in root's
    // home), so it runs its own copy of the program, from the fixture it owns.
    const std::string program = copy_program(halvorn_binary(), root + "/bin");
    hand_over(root);

    PtyOptions options = program_options(backup_env(home, root + "/tools", root));
    options.argv = {program};
    options.cwd = root;
    options.unprivileged = true;
    PtyProcess first(options);
    PtyProcess second(options);
    ASSERT_TRUE(first.wait_for_frames(1)) << first.output();
    ASSERT_TRUE(second.wait_for_frames(1)) << second.output();

    // Reads both terminals in turn, so neither instance blocks on a full one.
    const auto pump_both_until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            first.pump_until(done, 20ms);
            second.pump_until(done, 20ms);
        }
        return done();
    };
    const auto titles_show = [&](std::string_view text) {
        return [&first, &second, text] {
            return first.screen().row_text(0).find(text) != std::string::npos &&
                   second.screen().row_text(0).find(text) != std::string::npos;
        };
    };

    first.send("b");
    second.send("b");
    // Both announce their run at once; only one of them is copying.
    ASSERT_TRUE(pump_both_until(titles_show(begin_status), 10s))
        << first.screen().row_text(0) << "\n" << second.screen().row_text(0);
    std::set<std::string> copying;
    for (const std::string& line : lines_of(read_file(log).value_or(""))) copying.insert(line.substr(line.find(' ') + 1));
    EXPECT_LE(copying.size(), 1u) << read_file(log).value_or("");

    ASSERT_TRUE(pump_both_until(titles_show(success), 60s))
        << first.screen().row_text(0) << "\n" << second.screen().row_text(0);

    // One run's tools, then the other's: never interleaved.
    const std::vector<std::string> tools = lines_of(read_file(log).value_or(""));
    ASSERT_EQ(tools.size(), 8u) << read_file(log).value_or("");
    const std::string a = tools[0].substr(tools[0].find(' ') + 1);
    const std::string b = tools[4].substr(tools[4].find(' ') + 1);
    EXPECT_EQ((std::set<std::string>{a, b}),
              (std::set<std::string>{std::to_string(first.pid()), std::to_string(second.pid())}));
    EXPECT_EQ(tools, (std::vector<std::string>{"cp " + a, "cp " + a, "rclone " + a, "uploaded " + a, "cp " + b,
                                               "cp " + b, "rclone " + b, "uploaded " + b}));

    // Every archive handed to rclone, and what the remote holds, is intact
    // and holds each source once.
    std::vector<std::string> archives;
    for (const std::string& name : list_dir(root + "/uploads")) archives.push_back(root + "/uploads/" + name);
    EXPECT_EQ(archives.size(), 2u);
    for (const std::string& name : list_dir(root + "/pi/vossel")) archives.push_back(root + "/pi/vossel/" + name);
    EXPECT_GE(archives.size(), 3u);
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        EXPECT_EQ(shell("/bin/gzip -t " + shell_quote(archive)), 0);
        std::vector<std::string> members = lines_of(shell_output("/bin/tar -tzf " + shell_quote(archive)));
        std::sort(members.begin(), members.end());
        EXPECT_EQ(members, (std::vector<std::string>{"./", "./hypr/", "./hypr/big.bin", "./shell/", "./shell/zshrc"}));
        EXPECT_EQ(shell("/bin/tar -xzOf " + shell_quote(archive) + " ./hypr/big.bin | /usr/bin/cmp -s - " +
                        shell_quote(home + "/.config/hypr/big.bin")),
                  0);
    }
    // The runs were an ordinary user's.
    struct stat backups {};
    ASSERT_EQ(::stat((home + "/Backups").c_str(), &backups), 0);
    if (running_as_root()) {
        EXPECT_EQ(backups.st_uid, unprivileged_id);
    }
    // Nothing but archives is left.
    for (const std::string& name : list_dir(home + "/Backups")) EXPECT_EQ(name.find("temp_backup_"), std::string::npos);

    for (PtyProcess* pty : {&first, &second}) {
        pty->send("q");
        const int status = pty->wait_exit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// ---------------------------------------------------------------------------
// A run whose instance is killed while it waits for a tool: the tool lives
// on and still writes into the staging folder or the archive. A run started
// meanwhile in a second window must wait for it, as it waits for a live run.

struct KilledRun {
    const char* name;
    const char* tool;  // the wrapped tool the instance is killed in
    // Shell lines the wrapper runs before the real tool: the slowing.
    const char* slowing;
    int signo;
    friend void PrintTo(const KilledRun& c, std::ostream* os) { *os << c.name; }
};

class KilledDuringATool : public ::testing::TestWithParam<KilledRun> {};

// Both runs must take the same minute's names; a whole case needs about ten
// seconds.
void wait_for_a_fresh_minute() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    if (local.tm_sec > 35) std::this_thread::sleep_for(std::chrono::seconds(61 - local.tm_sec));
}

TEST_P(KilledDuringATool, TheNextRunWaitsForTheOrphanedToolAndPacksEachSourceOnce) {
    const KilledRun& c = GetParam();
    TempDir scratch;
    const std::string root = scratch.path();
    const std::string home = root + "/home";
    const std::string log = root + "/tools.log";
    scratch.write_file("home/.config/hypr/hyprland.conf", "monitor=,preferred,auto,1\n");
    scratch.write_file("home/.zshrc", "export EDITOR=vim\n");
    scratch.write_file("rclone.conf", "[Raspberry PI]\ntype = alias\nremote = " + root + "/pi\n");
    scratch.make_dir("pi");
    scratch.write_file("tools/" + std::string(c.tool),
                       "#!/bin/sh\necho \"" + std::string(c.tool) + " start\" >> " + shell_quote(log) + "\n" +
                           c.slowing + "\n/usr/bin/" + c.tool + " \"$@\"\nstatus=$?\necho \"" + c.tool +
                           " end\" >> " + shell_quote(log) + "\nexit $status\n");
    scratch.write_file("tools/notify-send", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(shell("chmod 0755 " + shell_quote(root + "/tools") + "/*"), 0);

    PtyOptions options = program_options(backup_env(home, root + "/tools", root));
    options.env.push_back("SLOW=" + root + "/slowed");
    // Only the instance dies, as by a window manager's kill: without a
    // controlling terminal its end sends no hang-up to its process group.
    options.controlling_tty = false;
    wait_for_a_fresh_minute();
    PtyProcess first(options);
    PtyProcess second(options);
    ASSERT_TRUE(first.wait_for_frames(1)) << first.output();
    ASSERT_TRUE(second.wait_for_frames(1)) << second.output();

    const auto lines_with = [&](const std::string& text) {
        std::size_t count = 0;
        for (const std::string& line : lines_of(read_file(log).value_or(""))) count += line == text;
        return count;
    };
    first.send("b");
    ASSERT_TRUE(first.pump_until([&] { return lines_with(std::string(c.tool) + " start") == 1; }, 20s))
        << read_file(log).value_or("");
    ASSERT_EQ(::kill(first.pid(), c.signo), 0);
    const int status = first.wait_exit();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signo) << status;
    ASSERT_EQ(lines_with(std::string(c.tool) + " end"), 0u) << "the tool ended before the instance was killed";

    second.send("b");
    const std::string success = "Erfolg! 2 Objekte gepackt & hochgeladen.";
    ASSERT_TRUE(second.pump_until([&] { return second.screen().row_text(0).find(success) != std::string::npos; }, 30s))
        << second.screen().row_text(0);
    // Every tool that started has ended: the orphan too.
    ASSERT_TRUE(second.pump_until(
        [&] { return lines_with(std::string(c.tool) + " end") == lines_with(std::string(c.tool) + " start"); }, 20s))
        << read_file(log).value_or("");

    const std::vector<std::string> kept = list_dir(home + "/Backups");
    ASSERT_EQ(kept.size(), 1u) << "the runs took different names or left the staging folder";
    const std::vector<std::string> expected{"./", "./hypr/", "./hypr/hyprland.conf", "./shell/", "./shell/zshrc"};
    for (const std::string& archive : {home + "/Backups/" + kept[0], root + "/pi/vossel/" + kept[0]}) {
        SCOPED_TRACE(archive);
        EXPECT_EQ(shell("/bin/gzip -t " + shell_quote(archive)), 0);
        std::vector<std::string> members = lines_of(shell_output("/bin/tar -tzf " + shell_quote(archive)));
        std::sort(members.begin(), members.end());
        EXPECT_EQ(members, expected);
    }
    second.send("q");
    const int second_status = second.wait_exit();
    ASSERT_TRUE(WIFEXITED(second_status)) << second_status;
    EXPECT_EQ(WEXITSTATUS(second_status), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Orphans, KilledDuringATool,
    ::testing::Values(
        // Every copy takes two seconds: the orphaned cp copies into the second
        // run's staging folder just before that run copies the same source.
        KilledRun{"TermDuringCp", "cp", "/bin/sleep 2", SIGTERM},
        // Only the first packing is slow: the orphaned tar packs after the
        // second run has removed its staging folder.
        KilledRun{"KillDuringTar", "tar", "mkdir \"$SLOW\" 2>/dev/null && /bin/sleep 3", SIGKILL}),
    NameField{});

}  // namespace
