// What the real program costs in a real session: it runs the built binary in
// a pseudo-terminal with a fixture home (three of the nine sources present)
// at 100x20 and plays a fixed script (start, 9 x Down, 9 x Up, 20 mouse
// motion reports, space, a resize to 60x10 and back, q). It prints one table
// of figures; bench/README.md says what each one means.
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
// Exit status: 0 when everything could be measured, 1 when the measurement
// itself failed.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "session_callgrind.hpp"
#include "session_floor.hpp"
#include "session_proc.hpp"
#include "session_script.hpp"
#include "session_syscalls.hpp"

#ifndef HALVORN_DEFAULT_BIN
#define HALVORN_DEFAULT_BIN ""
#endif
#ifndef HALVORN_SHARED_BIN
#define HALVORN_SHARED_BIN ""
#endif

namespace {

using namespace halvorn::bench;
using namespace std::chrono_literals;

// What a frame writes when nothing changed: the pen reset and the cursor hidden.
constexpr std::string_view unchanged_frame = "\033[0m\033[?25l";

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

// The highlight move that comes out worst against its floor.
void add_floor_rows(const Session& plain, const std::vector<std::string>& pieces, const std::vector<Step>& script,
                    std::vector<Row>& rows) {
    double worst_ratio = 0;
    std::size_t worst = 0;
    Floor worst_floor;
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i].kind != Kind::Move) continue;
        const Floor f = floor_of(plain.screens[i - 1], plain.screens[i]);
        const double ratio = static_cast<double>(pieces[i].size()) / static_cast<double>(f.total());
        if (ratio > worst_ratio) {
            worst_ratio = ratio;
            worst = i;
            worst_floor = f;
        }
    }
    const Breakdown wb = break_down(pieces[worst]);
    rows.push_back({"  against the floor", fmt("%.3f x floor at worst", worst_ratio)});
    rows.push_back({"  floor of the worst move (step " + std::to_string(worst) + ")",
                    fmt("%zu = text %zu + cursor %zu + style %zu, %d rows, %d style runs", worst_floor.total(),
                        worst_floor.text, worst_floor.cursor, worst_floor.sgr, worst_floor.rows_changed,
                        worst_floor.style_runs)});
    rows.push_back({"  that frame", fmt("%zu = text %zu + cursor %zu (%d) + SGR %zu (%d) + other %zu; %.3f x floor",
                                        pieces[worst].size(), wb.text, wb.cursor, wb.cursor_count, wb.sgr,
                                        wb.sgr_count, wb.other, worst_ratio)});
}

// The bytes of every kind of frame.
void add_byte_rows(const Session& plain, const std::vector<Step>& script, std::vector<Row>& rows) {
    const std::vector<std::string> pieces = split_frames(plain.output);
    if (pieces.size() != script.size() + 1) fail("frame count changed between reading and splitting");
    std::vector<std::size_t> bytes[std::size(all_kinds)];
    bool unchanged_exact = true;
    for (std::size_t i = 0; i < script.size(); ++i) {
        bytes[static_cast<std::size_t>(script[i].kind)].push_back(pieces[i].size());
        if (script[i].kind == Kind::Unchanged && pieces[i] != unchanged_frame) unchanged_exact = false;
    }
    auto of = [&bytes](Kind k) { return bytes[static_cast<std::size_t>(k)]; };

    const std::string& first = pieces[0];
    const std::size_t setup_end = first.find("\033[?1006h");
    const std::size_t setup_bytes = setup_end == std::string::npos ? 0 : setup_end + 8;
    rows.push_back({"first frame, bytes",
                    fmt("%zu (setup %zu + draw %zu)", first.size(), setup_bytes, first.size() - setup_bytes)});
    rows.push_back({"highlight move, bytes (18 frames)", range(of(Kind::Move))});
    add_floor_rows(plain, pieces, script, rows);
    rows.push_back({"unchanged frame, bytes (20 frames)",
                    range(of(Kind::Unchanged)) + (unchanged_exact ? ", each \"\\033[0m\\033[?25l\""
                                                                  : ", not each \"\\033[0m\\033[?25l\"")});
    rows.push_back({"toggle frame, bytes", range(of(Kind::Toggle))});
    const std::size_t r = script.size() - 2;
    rows.push_back({"resize frames, bytes", fmt("%zu at 60x10, %zu at 100x20", pieces[r].size(), pieces[r + 1].size())});
    rows.push_back({"after the last frame (q), bytes", std::to_string(pieces.back().size())});
}

// The plain session: bytes, screens, memory and the idle period, all from one
// child, reaped before any other so RUSAGE_CHILDREN is its own.
IdleSamples measure_plain_session(const Args& args, const Fixture& fx, const std::vector<Step>& script,
                                  std::vector<Row>& rows) {
    IdleSamples idle;
    Session plain;
    {
        PtyProcess p(options_for({args.bin}, fx));
        plain = play(p, script, 10s, [&] {
            // The last frame is out; let the program reach its read, then leave it alone.
            std::this_thread::sleep_for(100ms);
            idle.before = sample(p.pid());
            std::this_thread::sleep_for(2s);
            idle.after = sample(p.pid());
        });
    }
    getrusage(RUSAGE_CHILDREN, &idle.children);
    if (plain.status != 0) fail(fmt("the program ended with wait status %d", plain.status));
    add_byte_rows(plain, script, rows);
    return idle;
}

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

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

// exec to the first complete frame, over repeated runs, for both link modes.
void measure_start(const Args& args, const Fixture& fx, std::vector<Row>& rows) {
    rows.push_back({fmt("exec to first frame, ms (%d runs), runtime linked in", args.runs),
                    exec_to_first_frame(args.bin, fx, args.runs)});
    if (!args.shared_bin.empty())
        rows.push_back({fmt("exec to first frame, ms (%d runs), shared runtime", args.runs),
                        exec_to_first_frame(args.shared_bin, fx, args.runs)});
}

void print_table(const std::vector<Row>& rows) {
    int w = 7;
    for (const Row& r : rows) w = std::max(w, static_cast<int>(r.measure.size()));
    std::printf("%-*s | %s\n", w, "measure", "value");
    std::printf("%s | -----\n", std::string(static_cast<std::size_t>(w), '-').c_str());
    for (const Row& r : rows) std::printf("%-*s | %s\n", w, r.measure.c_str(), r.value.c_str());
}

int run(int argc, char** argv) {
    const Args args = parse_args(argc, argv);
    const Fixture fx;
    const std::vector<Step> script = full_script();
    std::vector<Row> rows;

    const IdleSamples idle = measure_plain_session(args, fx, script, rows);
    measure_syscalls(args.bin, args.out, fx, script, rows);
    measure_start(args, fx, rows);
    add_idle_rows(idle, rows);
    measure_instructions(args.bin, args.shared_bin, args.out, fx, rows);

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
