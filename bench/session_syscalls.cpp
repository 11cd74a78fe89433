/*
 * Turns an strace log of the scripted session into system call counts per frame and adds them to
 * the benchmark's rows. measure_syscalls runs the binary under strace in a pseudo-terminal and
 * plays the script. It then reads the log back through count_syscalls and checks that there is one
 * frame end per script step. Finally it calls add_rows once per kind of frame. add_rows pairs
 * counts[i] with script[i], so both vectors must line up by index.
 */
#include "session_syscalls.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>

namespace halvorn::bench {
namespace {

using namespace std::chrono_literals;

// The descriptor of a "write(FD, ..." call, or -1.
int written_fd(std::string_view call) {
    const std::size_t paren = call.find('(');
    if (paren == std::string_view::npos) return -1;
    // atoi stops at the comma after the number, so "write(5, ..." gives 5 and "writev(5, ..."
    // gives 5 too.
    return std::atoi(std::string(call.substr(paren + 1, 12)).c_str());
}

// The counts of the frames of kind `k`, one row each for writes and stats.
void add_rows(Kind k, const std::vector<SysCounts>& counts, const std::vector<Step>& script,
              std::vector<Row>& rows) {
    std::vector<std::size_t> writes, draw_writes, other_writes, stats, fd_stats;
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i].kind != k) continue;
        writes.push_back(static_cast<std::size_t>(counts[i].writes));
        // Only the first frame can hold setup writes, so for later frames this equals writes.
        draw_writes.push_back(static_cast<std::size_t>(counts[i].writes - counts[i].setup_writes));
        other_writes.push_back(static_cast<std::size_t>(counts[i].other_writes));
        stats.push_back(static_cast<std::size_t>(counts[i].path_stats));
        fd_stats.push_back(static_cast<std::size_t>(counts[i].fd_stats));
    }
    std::string value = range(writes);
    if (k == Kind::First) value += " (setup " + std::to_string(counts[0].setup_writes) + " + draw " + range(draw_writes) + ")";
    // The wake-up pipe part is shown only when some frame of this kind wrote to another
    // descriptor.
    if (std::any_of(other_writes.begin(), other_writes.end(), [](std::size_t n) { return n != 0; }))
        value += "; + " + range(other_writes) + " to the wake-up pipe";
    rows.push_back({std::string("terminal write(2) per frame: ") + kind_name(k), value});
    std::string st = range(stats);
    if (k == Kind::First) st += " (+ " + range(fd_stats) + " fstat of the loader and stdio)";
    rows.push_back({std::string("stat per frame: ") + kind_name(k), st});
}

}  // namespace

std::vector<SysCounts> count_syscalls(const std::string& log) {
    // The terminal is the descriptor the first frame end went to.
    const std::size_t first_end = log.find("\\33[?25l");
    // Without a frame end there is no way to tell which descriptor is the terminal.
    if (first_end == std::string::npos) fail("no frame end in the strace log");
    const std::size_t line_start = log.rfind('\n', first_end) + 1;  // npos + 1 == 0
    const int term_fd = written_fd(std::string_view(log).substr(line_start, first_end - line_start));

    // The first entry collects everything up to and with the first frame end. Each later frame end
    // appends the next entry, so n frame ends give n + 1 entries.
    std::vector<SysCounts> frames(1);
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        // "PID name(args) = result"; a call split by another thread's would be
        // "<unfinished ...>" then "<... name resumed>": count the first half.
        // strace pads the pid with blanks to a fixed width.
        std::size_t sp = line.find(' ');
        if (sp == std::string::npos) continue;
        sp = line.find_first_not_of(' ', sp);
        if (sp == std::string::npos) continue;
        std::string_view call = std::string_view(line).substr(sp);
        // These skip resumed halves of split calls, signal lines ("---") and exit lines ("+++").
        if (call.starts_with("<...") || call.starts_with("---") || call.starts_with("+++")) continue;
        const std::size_t paren = call.find('(');
        if (paren == std::string_view::npos) continue;
        const std::string_view name = call.substr(0, paren);
        SysCounts& cur = frames.back();
        if (name == "write" || name == "writev") {
            // A write to another descriptor never ends a frame, even if it carries the marker.
            if (written_fd(call) != term_fd) {
                ++cur.other_writes;
                continue;
            }
            ++cur.writes;
            if (call.find("\\33[?1049h") != std::string_view::npos) ++cur.setup_writes;
            // The frame-ending write is counted in the frame it ends, before the new entry starts.
            if (call.find("\\33[?25l") != std::string_view::npos) frames.emplace_back();
        } else if (name == "stat" || name == "newfstatat" || name == "statx" || name == "lstat") {
            // With AT_EMPTY_PATH, newfstatat stats an open descriptor rather than a path.
            if (call.find("AT_EMPTY_PATH") != std::string_view::npos) {
                ++cur.fd_stats;
            } else {
                ++cur.path_stats;
            }
        } else if (name == "fstat") {
            ++cur.fd_stats;
        }
    }
    return frames;
}

void measure_syscalls(const std::string& bin, const std::string& out, const Fixture& fx,
                      const std::vector<Step>& script, std::vector<Row>& rows) {
    const std::optional<std::string> strace = find_in_path("strace");
    if (!strace) {
        rows.push_back({"write(2) and stat per frame", "n/a (strace not in PATH)"});
        return;
    }
    const std::string log = out + "/session_bench.strace";
    // Removing the old log means only this run's log is read.
    std::remove(log.c_str());
    {
        // -s keeps whole write strings, so the escape sequences stay in the log; -f follows
        // threads and children.
        PtyProcess p(options_for(
            {*strace, "-f", "-s", "1000000", "-e", "trace=write,writev,stat,newfstatat,statx", "-o", log, "--", bin},
            fx));
        play(p, script, 20s);
    }
    const std::vector<SysCounts> counts = count_syscalls(read_file(log));
    // For example, a three-step script needs three frame ends and four entries; the last entry is
    // the way out after q.
    if (counts.size() != script.size() + 1)
        fail(fmt("strace log has %zu frame ends for %zu frames", counts.size() - 1, script.size()));
    for (Kind k : all_kinds) add_rows(k, counts, script, rows);
    // Both path and descriptor stats are summed for the tail after q.
    rows.push_back({"after the last frame (q): write(2), stat",
                    fmt("%d, %d", counts.back().writes, counts.back().path_stats + counts.back().fd_stats)});
}

}  // namespace halvorn::bench
