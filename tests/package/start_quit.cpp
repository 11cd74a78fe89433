// Starts a Halvorn binary (the one unpacked from the Debian package, say) in a
// pseudo-terminal with an empty scratch home, waits for its first frame,
// sends `q` and checks that it quit with status 0 and gave the terminal back.
// Usage: start_quit <program>; prints one line and exits 0 on success, else
// prints what it saw and exits 1.
#include <sys/wait.h>

#include <cstdio>
#include <exception>
#include <string>

#include "harness/pty_harness.hpp"
#include "support/program_options.hpp"

namespace {

using namespace halvorn::testing;

int run(const std::string& program) {
    TempDir home;
    PtyOptions options;
    options.argv = {program};
    options.env = program_env(home.path());
    PtyProcess pty(options);

    // The title row and the first source's label: the whole frame was drawn.
    if (!pty.wait_for_frames(1) || !pty.wait_for_screen_text("Hyprland Config") ||
        pty.screen().row_text(0).find("Halvorn") == std::string::npos) {
        std::fprintf(stderr, "start_quit: %s drew no complete screen; screen:\n%s\n", program.c_str(),
                     pty.screen().text().c_str());
        return 1;
    }
    pty.send("q");
    const int status = pty.wait_exit();
    if (status == -1) {
        std::fprintf(stderr, "start_quit: %s still running 5 s after q\n", program.c_str());
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "start_quit: %s ended with wait status %#x after q; output:\n%s\n", program.c_str(),
                     static_cast<unsigned>(status), pty.output().c_str());
        return 1;
    }
    const auto restored = pty.attributes();
    if (!restored.echo || !restored.canonical || !restored.signals || pty.screen().alt_screen()) {
        std::fprintf(stderr, "start_quit: %s quit but left the terminal raw or on the alternate screen\n",
                     program.c_str());
        return 1;
    }
    std::printf("start_quit: %s drew its screen, quit on q with status 0, terminal restored\n", program.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: start_quit <program>\n");
        return 2;
    }
    try {
        return run(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "start_quit: %s\n", e.what());
        return 1;
    }
}
