// A whole backup run of the real program in a pseudo-terminal with each
// family of cp and tar that users have as their `cp` and `tar`: GNU's,
// busybox's, libarchive's bsdtar and the uutils cp. Every one must pack the
// same archive: linked sources as what they point to, links inside a source
// as links.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../backup/fixture.hpp"
#include "harness/pty_harness.hpp"
#include "support/dotfiles.hpp"
#include "support/files.hpp"
#include "support/program_options.hpp"

namespace {

namespace backup_test = halvorn::backup_test;
using backup_test::shell;
using backup_test::shell_quote;
using halvorn::testing::backup_env;
using halvorn::testing::make_dotfiles_hypr;
using halvorn::testing::make_executable;
using halvorn::testing::program_options;
using halvorn::testing::PtyOptions;
using halvorn::testing::PtyProcess;
using halvorn::testing::read_file;

namespace fs = std::filesystem;

// Where Debian installs each family's program (scripts/test-deps install
// brings them). uutils' cp is kept off PATH there; busybox and the uutils
// binary choose their tool by the name they are started under.
constexpr const char* busybox = "/bin/busybox";
constexpr const char* bsdtar = "/usr/bin/bsdtar";
constexpr const char* uutils_cp = "/usr/lib/cargo/bin/coreutils/cp";

struct Family {
    const char* name;
    // The fixture's tool folder, first on PATH: each name links to its
    // program; the tools not named here are GNU's from /usr/bin.
    std::vector<std::pair<const char*, const char*>> tools;
    friend void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }
};

const Family families[] = {
    {"Gnu", {{"cp", "/usr/bin/cp"}, {"tar", "/usr/bin/tar"}}},
    // busybox tar compresses through the `gzip` it finds on PATH: its own here.
    {"Busybox", {{"cp", busybox}, {"tar", busybox}, {"gzip", busybox}}},
    {"Bsdtar", {{"tar", bsdtar}}},
    {"Uutils", {{"cp", uutils_cp}}},
};

struct Home {
    const char* name;
    // HOME, and the folder below the scratch folder that it names: a
    // relative HOME is read from the scratch folder, the program's working
    // directory. "x:y" is "host:file" to GNU tar unless it is told otherwise.
    bool relative;
    const char* folder;
    friend void PrintTo(const Home& home, std::ostream* out) { *out << home.name; }
};

const Home homes[] = {{"AbsoluteHome", false, "home"}, {"RelativeHomeWithAColon", true, "x:y"}};

// Every entry below `root`, not following links, sorted: "d name", "f name =
// content" or "l name -> target".
std::vector<std::string> describe_tree(const std::string& root) {
    std::vector<std::string> lines;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).string();
        if (entry.is_symlink()) {
            lines.push_back("l " + name + " -> " + fs::read_symlink(entry.path()).string());
        } else if (entry.is_directory()) {
            lines.push_back("d " + name);
        } else {
            lines.push_back("f " + name + " = " + read_file(entry.path().string()).value_or("<unreadable>"));
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

class ToolFamily : public ::testing::TestWithParam<std::tuple<Family, Home>> {
protected:
    backup_test::Scratch scratch;
    std::string tools = scratch / "tools";

    void SetUp() override {
        const Family& family = std::get<0>(GetParam());
        scratch.make_dir("tools");
        for (const auto& [name, program] : family.tools) {
            ASSERT_TRUE(fs::exists(program)) << program << " is needed (scripts/test-deps install)";
            fs::create_symlink(program, tools + "/" + name);
        }
        scratch.write_file("tools/notify-send", "#!/bin/sh\nexit 0\n");
        ASSERT_NO_FATAL_FAILURE(make_executable(tools + "/notify-send"));
        scratch.write_file("rclone.conf", "[Raspberry PI]\ntype = alias\nremote = " + (scratch / "pi") + "\n");
        scratch.make_dir("pi");
    }

    // A home whose sources are linked from a dotfiles checkout in every way
    // a user links them, beside a plain folder.
    void make_home(const std::string& home) const {
        // A relative link to a folder, holding links to a file and to a folder.
        make_dotfiles_hypr(scratch, home);
        scratch.symlink("../themes", "dotfiles/hypr/themes");
        scratch.write_file("dotfiles/themes/dark.css", "* { color: #ddd; }\n");
        scratch.write_file("dotfiles/zshrc", "export EDITOR=vim\n");
        scratch.write_file("dotfiles/waybar/config", "{}\n");
        scratch.write_file("dotfiles/starship.toml", "add_newline = false\n");
        scratch.write_file("dotfiles/zellij/config.kdl", "theme \"nord\"\n");
        // A relative link to a file.
        scratch.symlink("../dotfiles/zshrc", home + "/.zshrc");
        // A chain: a link to a link to a folder.
        scratch.symlink("bar", home + "/.config/waybar");
        scratch.symlink("../../dotfiles/waybar", home + "/.config/bar");
        // Absolute links to a file and to a folder.
        scratch.symlink(scratch / "dotfiles/starship.toml", home + "/.config/starship.toml");
        scratch.symlink(scratch / "dotfiles/zellij", home + "/.config/zellij");
        // A plain folder with a link of its own.
        scratch.write_file(home + "/.config/mako/config", "max-visible=3\n");
        scratch.symlink("config", home + "/.config/mako/current");
    }
};

TEST_P(ToolFamily, PacksTheSameArchiveAndEndsWithTheSuccess) {
    const Home& home = std::get<1>(GetParam());
    make_home(home.folder);
    const std::string home_dir = home.relative ? std::string(home.folder) : scratch / home.folder;

    PtyOptions options = program_options(backup_env(home_dir, tools, scratch.path()));
    options.cwd = scratch.path();
    PtyProcess pty(options);
    ASSERT_TRUE(pty.wait_for_frames(1)) << pty.output();

    pty.send("b");
    const std::string success = "Erfolg! 6 Objekte gepackt & hochgeladen.";
    ASSERT_TRUE(pty.pump_until(
        [&] {
            const std::string title = pty.screen().row_text(0);
            // Any outcome ends the wait: a failed run shows its tools' complaints.
            for (const char* outcome : {"Erfolg!", "Fehler beim Kopieren/Packen!",
                                        "Archiv erstellt, aber rclone Upload fehlgeschlagen!"}) {
                if (title.find(outcome) != std::string::npos) return true;
            }
            return false;
        },
        std::chrono::seconds(20)))
        << pty.screen().text();
    ASSERT_NE(pty.screen().row_text(0).find(success), std::string::npos) << pty.output();

    const std::vector<std::string> kept = backup_test::list_dir(scratch / (std::string(home.folder) + "/Backups"));
    ASSERT_EQ(kept.size(), 1u);
    const std::string archive = scratch / (std::string(home.folder) + "/Backups/" + kept[0]);
    const std::string uploaded = scratch / ("pi/vossel/" + kept[0]);
    ASSERT_EQ(read_file(uploaded), read_file(archive));

    scratch.make_dir("unpacked");
    ASSERT_EQ(shell("/bin/tar -xzf " + shell_quote(uploaded) + " -C " + shell_quote(scratch / "unpacked")), 0);
    EXPECT_EQ(describe_tree(scratch / "unpacked"), (std::vector<std::string>{
                                                       "d hypr",
                                                       "d hypr/scripts",
                                                       "d mako",
                                                       "d shell",
                                                       "d waybar",
                                                       "d zellij",
                                                       "f hypr/hyprland.conf = monitor=,preferred,auto,1\n",
                                                       "f hypr/scripts/bar.sh = #!/bin/sh\n",
                                                       "f mako/config = max-visible=3\n",
                                                       "f shell/starship.toml = add_newline = false\n",
                                                       "f shell/zshrc = export EDITOR=vim\n",
                                                       "f waybar/config = {}\n",
                                                       "f zellij/config.kdl = theme \"nord\"\n",
                                                       "l hypr/current.conf -> hyprland.conf",
                                                       "l hypr/themes -> ../themes",
                                                       "l mako/current -> config",
                                                   }));

    pty.send("q");
    const int status = pty.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, ToolFamily, ::testing::Combine(::testing::ValuesIn(families),
                                                                    ::testing::ValuesIn(homes)),
                         [](const ::testing::TestParamInfo<std::tuple<Family, Home>>& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
