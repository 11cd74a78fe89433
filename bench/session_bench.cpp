// What the real program costs in a real session: it runs the built binary in
// a pseudo-terminal with a fixture home (three of the nine sources present)
// at 100x20 and plays a fixed script (start, 9 x Down, 9 x Up, 20 mouse
// motion reports, space, a resize to 60x10 and back, q). It prints one table
// of figures, each next to the figure before the frame-path work and its goal.
//
//   session_bench [--bin PATH] [--shared-bin PATH] [--out DIR] [--runs N]
//
// The binary defaults to HALVORN_BIN, else the one built with this program
// (the C++ runtime linked in, as `make run` builds it); --shared-bin is the
// same program linking the shared runtime (default: the one `make bench`
// builds beside it, HALVORN_SHARED_BIN), measured for start-up only and left
// out when empty.
// strace and valgrind are looked up in PATH; a figure whose tool is missing is
// printed as "n/a". Their logs stay in --out (default: the current folder) so
// the numbers can be checked by hand, e.g. callgrind_annotate on the
// callgrind file.
//
// Exit status: 0 when everything could be measured (goals met or not), 1 when
// the measurement itself failed.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/pty_harness.hpp"
#include "support/vterm_screen.hpp"
#include "text/utf8.hpp"

#ifndef HALVORN_DEFAULT_BIN
#define HALVORN_DEFAULT_BIN ""
#endif
#ifndef HALVORN_SHARED_BIN
#define HALVORN_SHARED_BIN ""
#endif

namespace {

using halvorn::testing::PtyOptions;
using halvorn::testing::PtyProcess;
using halvorn::testing::ScreenCell;
using halvorn::testing::ScreenColor;
using halvorn::testing::TempDir;
using halvorn::testing::VtermScreen;
using namespace std::chrono_literals;

constexpr std::string_view frame_end = "\033[?25l";
constexpr std::string_view unchanged_frame = "\033[0m\033[?25l";
constexpr int start_rows = 20;
constexpr int start_cols = 100;

// Goals; see the table for what each is measured on.
constexpr double move_floor_factor = 1.10;
constexpr std::size_t first_frame_goal = 1150;
constexpr std::size_t move_goal = 230;
constexpr unsigned long long instructions_goal = 1'100'000;
constexpr unsigned long long move_instructions_goal = 60'000;
constexpr unsigned long long unchanged_instructions_goal = 30'000;
constexpr long peak_memory_goal_kb = 2048;

// The same figures before the frame-path work (commit 7fd4d95, this bench,
// this fixture), printed beside today's for comparison.
namespace before {
constexpr const char* first_frame = "1837";
constexpr const char* move = "260-261";
constexpr const char* first_frame_instructions = "593881";
constexpr const char* move_instructions = "336256";
constexpr const char* unchanged_instructions = "284388";
constexpr const char* instructions = "1094433";
constexpr const char* instructions_shared = "2695004";
constexpr const char* exec_ms = "median 1.13";
constexpr const char* exec_ms_shared = "median 1.97";
constexpr const char* peak_memory = "VmHWM 1480-1640";
}  // namespace before

// The redraw callgrind counts in alone: every frame is one call of it.
constexpr std::string_view redraw_function = "*Terminal::draw*";

// ---------------------------------------------------------------- the script

enum class Kind { First, Move, Unchanged, Toggle, Resize };
constexpr Kind all_kinds[] = {Kind::First, Kind::Move, Kind::Unchanged, Kind::Toggle, Kind::Resize};

const char* kind_name(Kind k) {
    switch (k) {
    case Kind::First: return "first frame";
    case Kind::Move: return "highlight move";
    case Kind::Unchanged: return "unchanged (mouse motion)";
    case Kind::Toggle: return "toggle (space)";
    case Kind::Resize: return "resize";
    }
    return "?";
}

// One input and the one frame it must produce.
struct Step {
    Kind kind;
    std::string input;  // sent to the program; empty for the start and resizes
    int rows = 0;       // a resize to rows x cols when nonzero
    int cols = 0;
};

std::vector<Step> full_script() {
    std::vector<Step> s;
    s.push_back({Kind::First, "", 0, 0});
    for (int i = 0; i < 9; ++i) s.push_back({Kind::Move, "\033[B", 0, 0});
    for (int i = 0; i < 9; ++i) s.push_back({Kind::Move, "\033[A", 0, 0});
    for (int i = 0; i < 20; ++i) {
        // SGR "any motion" reports (button code 35 = motion, no button), all over the screen.
        const int x = 1 + (i * 7) % start_cols;
        const int y = 1 + (i * 3) % start_rows;
        s.push_back({Kind::Unchanged, "\033[<35;" + std::to_string(x) + ";" + std::to_string(y) + "M", 0, 0});
    }
    s.push_back({Kind::Toggle, " ", 0, 0});
    s.push_back({Kind::Resize, "", 10, 60});
    s.push_back({Kind::Resize, "", start_rows, start_cols});
    return s;
}

// ---------------------------------------------------------------- helpers

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::optional<std::string> find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t pos = 0;
    while (pos <= dirs.size()) {
        std::size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(pos, end - pos);
        if (!dir.empty()) {
            std::string full = dir + "/" + name;
            if (access(full.c_str(), X_OK) == 0) return full;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string fmt(const char* f, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

std::string cup(int row, int col) {  // the cursor move the program writes (1-based, column left out at 1)
    std::string s = "\033[" + std::to_string(row + 1);
    if (col != 0) s += ";" + std::to_string(col + 1);
    return s + "H";
}

// ---------------------------------------------------------------- screens

struct Snapshot {
    int rows = 0;
    int cols = 0;
    std::vector<ScreenCell> cells;
    const ScreenCell& at(int r, int c) const { return cells[static_cast<std::size_t>(r * cols + c)]; }
};

Snapshot snapshot(const VtermScreen& screen) {
    Snapshot s{screen.rows(), screen.cols(), {}};
    s.cells.reserve(static_cast<std::size_t>(s.rows * s.cols));
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c) s.cells.push_back(screen.cell(r, c));
    return s;
}

bool same_cell(const ScreenCell& a, const ScreenCell& b) {
    return a.chars == b.chars && a.width == b.width && a.fg == b.fg && a.bg == b.bg && a.bold == b.bold &&
           a.underline == b.underline && a.italic == b.italic && a.reverse == b.reverse;
}

// The style of a cell in the program's own SGR forms: "0" first, then
// 38;5;n / 38;2;r;g;b, the same for 48, then the attributes.
std::string sgr_for(const ScreenCell& c) {
    std::string s = "\033[0";
    auto colour = [&s](const ScreenColor& col, int base) {
        if (col.kind == ScreenColor::Kind::Indexed) s += fmt(";%d;5;%d", base, col.index);
        if (col.kind == ScreenColor::Kind::Rgb) s += fmt(";%d;2;%d;%d;%d", base, col.r, col.g, col.b);
    };
    colour(c.fg, 38);
    colour(c.bg, 48);
    if (c.bold) s += ";1";
    if (c.italic) s += ";3";
    if (c.underline) s += ";4";
    if (c.reverse) s += ";7";
    return s + "m";
}

// The least a frame can write to turn `before` into `after` when each changed
// row is rewritten as one run: per row one cursor move to its first changed
// cell, one style change (the style of that cell) and the text of the cells
// from the first to the last changed one.
struct Floor {
    std::size_t text = 0, cursor = 0, sgr = 0;
    int rows_changed = 0;
    int style_runs = 0;  // style runs inside the changed spans (the floor counts one per row)
    std::size_t total() const { return text + cursor + sgr; }
};

Floor floor_of(const Snapshot& before, const Snapshot& after) {
    Floor f;
    if (before.rows != after.rows || before.cols != after.cols) fail("floor: screens differ in size");
    for (int r = 0; r < after.rows; ++r) {
        int first = -1, last = -1;
        for (int c = 0; c < after.cols; ++c) {
            if (!same_cell(before.at(r, c), after.at(r, c))) {
                if (first < 0) first = c;
                last = c;
            }
        }
        if (first < 0) continue;
        ++f.rows_changed;
        f.cursor += cup(r, first).size();
        f.sgr += sgr_for(after.at(r, first)).size();
        std::string previous_style;
        for (int c = first; c <= last; ++c) {
            const ScreenCell& cell = after.at(r, c);
            if (cell.width == 0) continue;  // right half of a wide character
            std::string text;
            if (cell.chars.empty()) text = " ";
            for (char32_t ch : cell.chars) halvorn::text::append_utf8(text, ch);
            f.text += text.size();
            std::string style = sgr_for(cell);
            if (style != previous_style) ++f.style_runs;
            previous_style = style;
        }
    }
    return f;
}

// Bytes of a frame sorted by what they are.
struct Breakdown {
    std::size_t text = 0, cursor = 0, sgr = 0, other = 0;
    int cursor_count = 0, sgr_count = 0;
};

Breakdown break_down(std::string_view bytes) {
    Breakdown b;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7E)) ++j;
            const std::size_t len = (j < bytes.size() ? j + 1 : j) - i;
            const char final = j < bytes.size() ? bytes[j] : '\0';
            if (std::string_view("ABCDGHf").find(final) != std::string_view::npos) {
                b.cursor += len;
                ++b.cursor_count;
            } else if (final == 'm') {
                b.sgr += len;
                ++b.sgr_count;
            } else {
                b.other += len;
            }
            i += len;
        } else if (bytes[i] == '\033') {
            b.other += 1;
            ++i;
        } else {
            ++b.text;
            ++i;
        }
    }
    return b;
}

// ---------------------------------------------------------------- running

struct Fixture {
    TempDir home;
    Fixture() {
        home.write_file(".config/hypr/hyprland.conf", "monitor=,preferred,auto,1\n");
        home.write_file(".zshrc", "export EDITOR=nvim\n");
        home.write_file(".config/waybar/config", "{ \"layer\": \"top\" }\n");
    }
    std::vector<std::string> env() const {
        return {"HOME=" + home.path(), "TERM=xterm-256color", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    }
};

PtyOptions options_for(std::vector<std::string> argv, const Fixture& fx) {
    PtyOptions o;
    o.argv = std::move(argv);
    o.env = fx.env();
    o.rows = start_rows;
    o.cols = start_cols;
    return o;
}

struct Session {
    std::string output;
    std::vector<Snapshot> screens;  // after each frame
    int status = 0;
};

// Plays `script`, one frame per step, then calls `before_quit` and sends q.
Session play(PtyProcess& p, const std::vector<Step>& script, std::chrono::milliseconds timeout,
             const std::function<void()>& before_quit = {}) {
    Session s;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const Step& step = script[i];
        if (step.rows != 0) p.resize(step.rows, step.cols);
        if (!step.input.empty()) p.send(step.input);
        if (!p.wait_for_frames(i + 1, timeout)) fail(fmt("no frame after step %zu (%s)", i, kind_name(step.kind)));
        s.screens.push_back(snapshot(p.screen()));
    }
    // Anything more than one frame per step would shift every figure below.
    p.pump_until([] { return false; }, 50ms);
    if (p.frames() != script.size()) fail(fmt("%zu frames for %zu steps", p.frames(), script.size()));
    if (before_quit) before_quit();
    p.send("q");
    s.status = p.wait_exit(timeout);
    if (s.status == -1) fail("the program did not end after q");
    s.output = p.output();
    return s;
}

// The output cut after each frame end; one more piece for what follows the last frame.
std::vector<std::string> split_frames(const std::string& output) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t pos; (pos = output.find(frame_end, start)) != std::string::npos;) {
        pieces.push_back(output.substr(start, pos + frame_end.size() - start));
        start = pos + frame_end.size();
    }
    pieces.push_back(output.substr(start));
    return pieces;
}

// ---------------------------------------------------------------- /proc

struct ProcSample {
    unsigned long long ticks = 0;    // utime + stime, clock ticks
    unsigned long long cpu_ns = 0;   // schedstat: time on a CPU
    unsigned long long voluntary = 0, involuntary = 0;
    long hwm_kb = -1, rss_kb = -1;
};

ProcSample sample(pid_t pid) {
    ProcSample s;
    const std::string dir = "/proc/" + std::to_string(pid);
    const std::string stat = read_file(dir + "/stat");
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> f;
    for (std::string w; rest >> w;) f.push_back(w);
    if (f.size() < 13) fail("short /proc/PID/stat");
    s.ticks = std::stoull(f[11]) + std::stoull(f[12]);  // fields 14 and 15
    std::ifstream sched(dir + "/schedstat");
    if (!(sched >> s.cpu_ns)) s.cpu_ns = 0;
    std::istringstream status(read_file(dir + "/status"));
    for (std::string line; std::getline(status, line);) {
        auto value = [&line](std::string_view key) -> std::optional<long long> {
            if (line.compare(0, key.size(), key) != 0) return std::nullopt;
            return std::stoll(line.substr(key.size()));
        };
        if (auto v = value("voluntary_ctxt_switches:")) s.voluntary = static_cast<unsigned long long>(*v);
        if (auto v = value("nonvoluntary_ctxt_switches:")) s.involuntary = static_cast<unsigned long long>(*v);
        if (auto v = value("VmHWM:")) s.hwm_kb = static_cast<long>(*v);
        if (auto v = value("VmRSS:")) s.rss_kb = static_cast<long>(*v);
    }
    return s;
}

// ---------------------------------------------------------------- strace

// Per frame, from an strace log of the same script. A frame is everything the
// program did after the write that ended the previous frame, up to and with
// the write that carries "\033[?25l" (strace prints it as "\33[?25l"): the
// stats of the rows' existence test come before that write, in the render.
// The lines after the last frame end are the way out after q.
// Writes to other descriptors (the SIGWINCH handler's wake-up pipe) are
// counted apart: they are not terminal output.
struct SysCounts {
    int writes = 0;        // to the terminal
    int setup_writes = 0;  // of those: alternate screen and mouse modes, before the first frame
    int other_writes = 0;  // to any other descriptor
    int path_stats = 0;    // stat of a path (the sources' existence test)
    int fd_stats = 0;      // fstat of an open descriptor (the loader, stdio)
};

// The descriptor of a "write(FD, ..." call, or -1.
int written_fd(std::string_view call) {
    const std::size_t paren = call.find('(');
    if (paren == std::string_view::npos) return -1;
    return std::atoi(std::string(call.substr(paren + 1, 12)).c_str());
}

std::vector<SysCounts> count_syscalls(const std::string& log) {
    // The terminal is the descriptor the first frame end went to.
    const std::size_t first_end = log.find("\\33[?25l");
    if (first_end == std::string::npos) fail("no frame end in the strace log");
    const std::size_t line_start = log.rfind('\n', first_end) + 1;  // npos + 1 == 0
    const int term_fd = written_fd(std::string_view(log).substr(line_start, first_end - line_start));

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
        if (call.starts_with("<...") || call.starts_with("---") || call.starts_with("+++")) continue;
        const std::size_t paren = call.find('(');
        if (paren == std::string_view::npos) continue;
        const std::string_view name = call.substr(0, paren);
        SysCounts& cur = frames.back();
        if (name == "write" || name == "writev") {
            if (written_fd(call) != term_fd) {
                ++cur.other_writes;
                continue;
            }
            ++cur.writes;
            if (call.find("\\33[?1049h") != std::string_view::npos) ++cur.setup_writes;
            if (call.find("\\33[?25l") != std::string_view::npos) frames.emplace_back();
        } else if (name == "stat" || name == "newfstatat" || name == "statx" || name == "lstat") {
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

// ---------------------------------------------------------------- start-up and instructions

// The median, least and most time from before the fork to the first complete frame.
std::string exec_to_first_frame(const std::string& bin, const Fixture& fx, int runs) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        const double t0 = now_seconds();  // before the harness opens the pty and forks
        PtyProcess p(options_for({bin}, fx));
        if (!p.wait_for_frames(1, 10s)) fail("no first frame from " + bin);
        ms.push_back((now_seconds() - t0) * 1000.0);
        p.send("q");
        if (p.wait_exit(10s) == -1) fail("the program did not end after q");
    }
    std::sort(ms.begin(), ms.end());
    return fmt("median %.2f (min %.2f, max %.2f)", ms[ms.size() / 2], ms.front(), ms.back());
}

// The instructions callgrind counts for `bin` playing `script` then q, with
// `options` for callgrind; its files stay in `out` as session_bench.<name>.*.
unsigned long long callgrind_total(const std::string& valgrind, const std::string& bin, const Fixture& fx,
                                   const std::vector<Step>& script, const std::vector<std::string>& options,
                                   const std::string& out, const std::string& name) {
    const std::string file = out + "/session_bench." + name + ".callgrind";
    std::remove(file.c_str());
    std::vector<std::string> argv = {valgrind, "--tool=callgrind", "--callgrind-out-file=" + file,
                                     "--log-file=" + file + ".log"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(bin);
    {
        PtyProcess p(options_for(argv, fx));
        if (Session s = play(p, script, 60s); s.status != 0) fail("the program under callgrind failed (" + name + ")");
    }
    unsigned long long total = 0;
    bool found = false;
    std::istringstream in(read_file(file));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("summary:") || line.starts_with("totals:")) {
            total = std::stoull(line.substr(line.find(':') + 1));
            found = true;
        }
    }
    if (!found) fail("no totals in " + file);
    return total;
}

// ---------------------------------------------------------------- the table

struct Row {
    std::string measure, value, goal, verdict;
    std::string before = {};  // the figure before the frame-path work, where one is kept
};

std::string verdict(bool met) { return met ? "met" : "MISSED"; }

std::string range(const std::vector<std::size_t>& v) {
    if (v.empty()) return "-";
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return *lo == *hi ? std::to_string(*lo) : std::to_string(*lo) + "-" + std::to_string(*hi);
}

void print_table(const std::vector<Row>& rows) {
    std::size_t w[4] = {7, 5, 6, 4};
    for (const Row& r : rows) {
        w[0] = std::max(w[0], r.measure.size());
        w[1] = std::max(w[1], r.value.size());
        w[2] = std::max(w[2], r.before.size());
        w[3] = std::max(w[3], r.goal.size());
    }
    auto line = [&w](const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                     const std::string& e) {
        std::printf("%-*s | %-*s | %-*s | %-*s | %s\n", static_cast<int>(w[0]), a.c_str(), static_cast<int>(w[1]),
                    b.c_str(), static_cast<int>(w[2]), c.c_str(), static_cast<int>(w[3]), d.c_str(), e.c_str());
    };
    line("measure", "value", "before", "goal", "result");
    line(std::string(w[0], '-'), std::string(w[1], '-'), std::string(w[2], '-'), std::string(w[3], '-'), "------");
    for (const Row& r : rows) line(r.measure, r.value, r.before, r.goal, r.verdict);
}

struct Args {
    std::string bin;
    std::string shared_bin;
    std::string out = ".";
    int runs = 30;
};

Args parse_args(int argc, char** argv) {
    Args a;
    const char* env_bin = std::getenv("HALVORN_BIN");
    a.bin = env_bin != nullptr && *env_bin != '\0' ? env_bin : HALVORN_DEFAULT_BIN;
    a.shared_bin = HALVORN_SHARED_BIN;
    for (int i = 1; i < argc; ++i) {
        std::string_view k = argv[i];
        if (i + 1 >= argc) fail("usage: session_bench [--bin PATH] [--shared-bin PATH] [--out DIR] [--runs N]");
        if (k == "--bin") {
            a.bin = argv[++i];
        } else if (k == "--shared-bin") {
            a.shared_bin = argv[++i];
        } else if (k == "--out") {
            a.out = argv[++i];
        } else if (k == "--runs") {
            a.runs = std::max(1, std::atoi(argv[++i]));
        } else {
            fail("unknown argument " + std::string(k));
        }
    }
    if (a.bin.empty()) fail("no program: pass --bin or set HALVORN_BIN");
    if (access(a.bin.c_str(), X_OK) != 0) fail("not executable: " + a.bin);
    if (!a.shared_bin.empty() && access(a.shared_bin.c_str(), X_OK) != 0) fail("not executable: " + a.shared_bin);
    mkdir(a.out.c_str(), 0755);
    return a;
}

// What the plain session leaves for the rows that come after the other phases.
struct PlainRun {
    ProcSample idle_before, idle_after;
    rusage children{};
};

// 1. The plain session: bytes, screens, memory and the idle period, all
//    from one child, reaped before any other so RUSAGE_CHILDREN is its own.
PlainRun measure_plain_session(const Args& args, const Fixture& fx, const std::vector<Step>& script,
                               std::vector<Row>& rows) {
    PlainRun run;
    ProcSample& idle_before = run.idle_before;
    ProcSample& idle_after = run.idle_after;
    Session plain;
    {
        PtyProcess p(options_for({args.bin}, fx));
        plain = play(p, script, 10s, [&] {
            // The last frame is out; let the program reach its read, then leave it alone.
            std::this_thread::sleep_for(100ms);
            idle_before = sample(p.pid());
            std::this_thread::sleep_for(2s);
            idle_after = sample(p.pid());
        });
    }
    getrusage(RUSAGE_CHILDREN, &run.children);
    if (plain.status != 0) fail(fmt("the program ended with wait status %d", plain.status));

    const std::vector<std::string> pieces = split_frames(plain.output);
    if (pieces.size() != script.size() + 1) fail("frame count changed between reading and splitting");

    // Bytes per kind, and the highlight moves against their floor.
    std::vector<std::size_t> bytes[5];
    bool unchanged_exact = true;
    double worst_ratio = 0;
    std::size_t worst = 0;
    Floor worst_floor;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const auto k = static_cast<std::size_t>(script[i].kind);
        bytes[k].push_back(pieces[i].size());
        if (script[i].kind == Kind::Unchanged && pieces[i] != unchanged_frame) unchanged_exact = false;
        if (script[i].kind == Kind::Move) {
            const Floor f = floor_of(plain.screens[i - 1], plain.screens[i]);
            const double ratio = static_cast<double>(pieces[i].size()) / static_cast<double>(f.total());
            if (ratio > worst_ratio) {
                worst_ratio = ratio;
                worst = i;
                worst_floor = f;
            }
        }
    }
    const std::string& first = pieces[0];
    const std::size_t setup_end = first.find("\033[?1006h");
    const std::size_t setup_bytes = setup_end == std::string::npos ? 0 : setup_end + 8;
    rows.push_back({"first frame, bytes",
                    fmt("%zu (setup %zu + draw %zu)", first.size(), setup_bytes, first.size() - setup_bytes),
                    fmt("<= %zu", first_frame_goal), verdict(first.size() <= first_frame_goal), before::first_frame});
    const std::vector<std::size_t>& moves = bytes[static_cast<int>(Kind::Move)];
    const std::size_t largest_move = *std::max_element(moves.begin(), moves.end());
    rows.push_back({"highlight move, bytes (18 frames)", range(moves), fmt("<= %zu", move_goal),
                    verdict(largest_move <= move_goal), before::move});

    const Breakdown wb = break_down(pieces[worst]);
    rows.push_back({"  against the floor", fmt("%.3f x floor at worst", worst_ratio),
                    fmt("<= %.2f x floor", move_floor_factor), verdict(worst_ratio <= move_floor_factor)});
    rows.push_back({"  floor of the worst move (step " + std::to_string(worst) + ")",
                    fmt("%zu = text %zu + cursor %zu + style %zu, %d rows, %d style runs", worst_floor.total(),
                        worst_floor.text, worst_floor.cursor, worst_floor.sgr, worst_floor.rows_changed,
                        worst_floor.style_runs),
                    "", ""});
    rows.push_back({"  that frame",
                    fmt("%zu = text %zu + cursor %zu (%d) + SGR %zu (%d) + other %zu; %.3f x floor",
                        pieces[worst].size(), wb.text, wb.cursor, wb.cursor_count, wb.sgr, wb.sgr_count, wb.other,
                        worst_ratio),
                    fmt("<= %.0f", move_floor_factor * static_cast<double>(worst_floor.total())), ""});
    rows.push_back({"unchanged frame, bytes (20 frames)", range(bytes[static_cast<int>(Kind::Unchanged)]),
                    "10, \"\\033[0m\\033[?25l\"", verdict(unchanged_exact)});
    rows.push_back({"toggle frame, bytes", range(bytes[static_cast<int>(Kind::Toggle)]), "", ""});
    {
        const std::size_t r = script.size() - 2;
        rows.push_back({"resize frames, bytes", fmt("%zu at 60x10, %zu at 100x20", pieces[r].size(), pieces[r + 1].size()),
                        "", ""});
    }
    const std::string& tail = pieces.back();
    rows.push_back({"after the last frame (q), bytes", std::to_string(tail.size()), "", ""});

    return run;
}

// 2. The same script under strace: system calls per frame.
void measure_syscalls(const Args& args, const Fixture& fx, const std::vector<Step>& script, std::vector<Row>& rows) {
    const std::optional<std::string> strace = find_in_path("strace");
    if (strace) {
        const std::string log = args.out + "/session_bench.strace";
        std::remove(log.c_str());
        {
            PtyProcess p(options_for({*strace, "-f", "-s", "1000000", "-e", "trace=write,writev,stat,newfstatat,statx",
                                      "-o", log, "--", args.bin},
                                     fx));
            play(p, script, 20s);
        }
        const std::vector<SysCounts> counts = count_syscalls(read_file(log));
        if (counts.size() != script.size() + 1)
            fail(fmt("strace log has %zu frame ends for %zu frames", counts.size() - 1, script.size()));
        for (Kind k : all_kinds) {
            std::vector<std::size_t> writes, draw_writes, other_writes, stats, fd_stats;
            for (std::size_t i = 0; i < script.size(); ++i) {
                if (script[i].kind != k) continue;
                writes.push_back(static_cast<std::size_t>(counts[i].writes));
                draw_writes.push_back(static_cast<std::size_t>(counts[i].writes - counts[i].setup_writes));
                other_writes.push_back(static_cast<std::size_t>(counts[i].other_writes));
                stats.push_back(static_cast<std::size_t>(counts[i].path_stats));
                fd_stats.push_back(static_cast<std::size_t>(counts[i].fd_stats));
            }
            std::string value = range(writes);
            if (k == Kind::First) value += " (setup " + std::to_string(counts[0].setup_writes) + " + draw " + range(draw_writes) + ")";
            if (std::any_of(other_writes.begin(), other_writes.end(), [](std::size_t n) { return n != 0; }))
                value += "; + " + range(other_writes) + " to the wake-up pipe";
            // After a size change the erase is flushed on its own before the frame.
            const std::size_t goal = k == Kind::Resize ? 2 : 1;
            const bool met =
                std::all_of(draw_writes.begin(), draw_writes.end(), [goal](std::size_t n) { return n == goal; });
            rows.push_back(
                {std::string("terminal write(2) per frame: ") + kind_name(k), value, std::to_string(goal), verdict(met)});
            std::string st = range(stats);
            if (k == Kind::First) st += " (+ " + range(fd_stats) + " fstat of the loader and stdio)";
            rows.push_back({std::string("stat per frame: ") + kind_name(k), st, "", ""});
        }
        rows.push_back({"after the last frame (q): write(2), stat",
                        fmt("%d, %d", counts.back().writes, counts.back().path_stats + counts.back().fd_stats), "", ""});
    } else {
        rows.push_back({"write(2) and stat per frame", "n/a (strace not in PATH)", "1 write", "not measured"});
    }

}

// 3. exec to the first complete frame, over repeated runs, for both link modes.
void measure_start(const Args& args, const Fixture& fx, std::vector<Row>& rows) {
    rows.push_back({fmt("exec to first frame, ms (%d runs), runtime linked in", args.runs),
                    exec_to_first_frame(args.bin, fx, args.runs), "", "", before::exec_ms});
    if (!args.shared_bin.empty()) {
        rows.push_back({fmt("exec to first frame, ms (%d runs), shared runtime", args.runs),
                        exec_to_first_frame(args.shared_bin, fx, args.runs), "", "", before::exec_ms_shared});
    }
}

// The rest of phase 1: memory and the idle period, reported after the start times.
void add_idle_rows(const PlainRun& run, std::vector<Row>& rows) {
    const ProcSample& idle_before = run.idle_before;
    const ProcSample& idle_after = run.idle_after;
    rows.push_back({"peak resident memory, KiB",
                    fmt("VmHWM %ld before q (VmRSS %ld); ru_maxrss %ld", idle_before.hwm_kb, idle_before.rss_kb,
                        run.children.ru_maxrss),
                    fmt("VmHWM <= %ld", peak_memory_goal_kb),
                    verdict(idle_before.hwm_kb > 0 && idle_before.hwm_kb <= peak_memory_goal_kb), before::peak_memory});

    const unsigned long long idle_ns = idle_after.cpu_ns - idle_before.cpu_ns;
    const unsigned long long idle_ticks = idle_after.ticks - idle_before.ticks;
    const unsigned long long idle_switches =
        (idle_after.voluntary - idle_before.voluntary) + (idle_after.involuntary - idle_before.involuntary);
    rows.push_back({"CPU while idle 2 s", fmt("%llu ns on CPU, %llu ticks", idle_ns, idle_ticks), "0",
                    verdict(idle_ns == 0 && idle_ticks == 0)});
    rows.push_back({"context switches while idle 2 s", std::to_string(idle_switches), "0 (no wake-ups)",
                    verdict(idle_switches == 0)});

}

// 4. Instructions (callgrind): from exec to the end for start, Down, q;
//    and the redraw alone, for the first frame, one highlight move and one
//    unchanged frame (a session's redraws less those of the start alone).
void measure_instructions(const Args& args, const Fixture& fx, std::vector<Row>& rows) {
    const std::optional<std::string> valgrind = find_in_path("valgrind");
    if (valgrind) {
        const Step start{Kind::First, "", 0, 0};
        const Step down{Kind::Move, "\033[B", 0, 0};
        const Step motion{Kind::Unchanged, "\033[<35;40;12M", 0, 0};
        const unsigned long long total = callgrind_total(*valgrind, args.bin, fx, {start, down}, {}, args.out, "exec");
        rows.push_back({"instructions, exec to exit (start, Down, q)", fmt("%llu", total),
                        fmt("<= %llu", instructions_goal), verdict(total <= instructions_goal), before::instructions});
        if (!args.shared_bin.empty()) {
            const unsigned long long shared =
                callgrind_total(*valgrind, args.shared_bin, fx, {start, down}, {}, args.out, "exec-shared");
            rows.push_back({"  the same, shared runtime", fmt("%llu", shared), "", "", before::instructions_shared});
        }
        const std::vector<std::string> redraw_only = {"--collect-atstart=no",
                                                      "--toggle-collect=" + std::string(redraw_function)};
        const unsigned long long first_only =
            callgrind_total(*valgrind, args.bin, fx, {start}, redraw_only, args.out, "frame-first");
        const unsigned long long with_move =
            callgrind_total(*valgrind, args.bin, fx, {start, down}, redraw_only, args.out, "frame-move");
        const unsigned long long with_unchanged =
            callgrind_total(*valgrind, args.bin, fx, {start, motion}, redraw_only, args.out, "frame-unchanged");
        if (with_move <= first_only || with_unchanged <= first_only) fail("a later redraw counted no instructions");
        const unsigned long long move = with_move - first_only;
        const unsigned long long unchanged = with_unchanged - first_only;
        rows.push_back({"instructions, first frame (redraw alone)", fmt("%llu", first_only), "", "",
                        before::first_frame_instructions});
        rows.push_back({"instructions, one highlight move frame", fmt("%llu", move),
                        fmt("<= %llu", move_instructions_goal), verdict(move <= move_instructions_goal),
                        before::move_instructions});
        rows.push_back({"instructions, one unchanged frame (mouse motion)", fmt("%llu", unchanged),
                        fmt("<= %llu", unchanged_instructions_goal), verdict(unchanged <= unchanged_instructions_goal),
                        before::unchanged_instructions});
    } else {
        rows.push_back({"instructions", "n/a (valgrind not in PATH)", fmt("<= %llu", instructions_goal),
                        "not measured"});
    }
}

int run(int argc, char** argv) {
    const Args args = parse_args(argc, argv);
    const Fixture fx;
    const std::vector<Step> script = full_script();
    std::vector<Row> rows;

    const PlainRun plain = measure_plain_session(args, fx, script, rows);
    measure_syscalls(args, fx, script, rows);
    measure_start(args, fx, rows);
    add_idle_rows(plain, rows);
    measure_instructions(args, fx, rows);

    std::printf("session_bench: %s at %dx%d, home with ~/.config/hypr, ~/.zshrc, ~/.config/waybar\n\n",
                args.bin.c_str(), start_cols, start_rows);
    print_table(rows);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "session_bench: %s\n", e.what());
        return 1;
    }
}
