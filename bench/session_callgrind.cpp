/*
 * Runs the program under valgrind's callgrind in a pseudo-terminal and reads back the instruction
 * total that callgrind writes. callgrind_total plays one script per run and parses the output
 * file. measure_instructions makes one run over the program's whole life, then three more that
 * count only inside the redraw function, and subtracts the start-only count to get the cost of
 * single later frames.
 */
#include "session_callgrind.hpp"

#include <cstdio>
#include <optional>
#include <sstream>
#include <string_view>

namespace halvorn::bench {
namespace {

using namespace std::chrono_literals;

// The redraw callgrind counts in alone: every frame is one call of it.
constexpr std::string_view redraw_function = "*Terminal::draw*";

}  // namespace

unsigned long long callgrind_total(const std::string& valgrind, const std::string& bin, const Fixture& fx,
                                   const std::vector<Step>& script, const std::vector<std::string>& options,
                                   const std::string& out, const std::string& name) {
    const std::string file = out + "/session_bench." + name + ".callgrind";
    // Removing the old file first means a run that writes no file fails below instead of reading a
    // total left by an earlier run.
    std::remove(file.c_str());
    // valgrind's own options come first, then the caller's extra ones, then the program, so every
    // option lands before the program name.
    std::vector<std::string> argv = {valgrind, "--tool=callgrind", "--callgrind-out-file=" + file,
                                     "--log-file=" + file + ".log"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(bin);
    {
        PtyProcess p(options_for(argv, fx));
        // The long timeout allows for the slowdown under callgrind; play sends q after the script,
        // so the count runs to exit.
        if (Session s = play(p, script, 60s); s.status != 0) fail("the program under callgrind failed (" + name + ")");
    }
    unsigned long long total = 0;
    bool found = false;
    std::istringstream in(read_file(file));
    for (std::string line; std::getline(in, line);) {
        // When several summary or totals lines appear, the last one seen wins; its number is read
        // from after the colon.
        if (line.starts_with("summary:") || line.starts_with("totals:")) {
            total = std::stoull(line.substr(line.find(':') + 1));
            found = true;
        }
    }
    if (!found) fail("no totals in " + file);
    return total;
}

void measure_instructions(const std::string& bin, const std::string& shared_bin, const std::string& out,
                          const Fixture& fx, std::vector<Row>& rows) {
    const std::optional<std::string> valgrind = find_in_path("valgrind");
    if (!valgrind) {
        rows.push_back({"instructions", "n/a (valgrind not in PATH)"});
        return;
    }
    const Step start{Kind::First, "", 0, 0};
    const Step down{Kind::Move, "\033[B", 0, 0};
    const Step motion{Kind::Unchanged, "\033[<35;40;12M", 0, 0};
    const unsigned long long total = callgrind_total(*valgrind, bin, fx, {start, down}, {}, out, "exec");
    rows.push_back({"instructions, exec to exit (start, Down, q)", fmt("%llu", total)});
    if (!shared_bin.empty()) {
        const unsigned long long shared = callgrind_total(*valgrind, shared_bin, fx, {start, down}, {}, out, "exec-shared");
        rows.push_back({"  the same, shared runtime", fmt("%llu", shared)});
    }
    // A later frame's redraw is a session's redraws less those of the start alone.
    const std::vector<std::string> redraw_only = {"--collect-atstart=no",
                                                  "--toggle-collect=" + std::string(redraw_function)};
    // Together these options keep collection off until the redraw function is entered, so each
    // total covers only instructions spent inside redraws.
    const unsigned long long first_only = callgrind_total(*valgrind, bin, fx, {start}, redraw_only, out, "frame-first");
    const unsigned long long with_move = callgrind_total(*valgrind, bin, fx, {start, down}, redraw_only, out, "frame-move");
    const unsigned long long with_unchanged =
        callgrind_total(*valgrind, bin, fx, {start, motion}, redraw_only, out, "frame-unchanged");
    // The counts are unsigned, so without this check a later run that counted no more than the
    // start would wrap the subtraction below into a huge number.
    if (with_move <= first_only || with_unchanged <= first_only) fail("a later redraw counted no instructions");
    rows.push_back({"instructions, first frame (redraw alone)", fmt("%llu", first_only)});
    // For example, a start-only count of 900000 and a start-plus-Down count of 1020000 give 120000
    // for the one move frame.
    rows.push_back({"instructions, one highlight move frame", fmt("%llu", with_move - first_only)});
    rows.push_back({"instructions, one unchanged frame (mouse motion)", fmt("%llu", with_unchanged - first_only)});
}

}  // namespace halvorn::bench
