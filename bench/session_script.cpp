/*
 * Builds the fixed script and the fixture home, starts the program in a pseudo-terminal and plays
 * the script. Playing checks that each step yields exactly one frame and snapshots the screen
 * after each one. split_frames cuts the recorded output at each frame end so the pieces line up
 * with the steps. The remaining helpers are shared by the measurements.
 */
#include "session_script.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace halvorn::bench {

using namespace std::chrono_literals;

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

std::vector<Step> full_script() {
    std::vector<Step> s;
    // The script has 42 steps: the start, 18 moves, 20 motion reports, a toggle and two resizes.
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

Fixture::Fixture() {
    home.write_file(".config/hypr/hyprland.conf", "monitor=,preferred,auto,1\n");
    home.write_file(".zshrc", "export EDITOR=nvim\n");
    home.write_file(".config/waybar/config", "{ \"layer\": \"top\" }\n");
}

std::vector<std::string> Fixture::env() const {
    // A fixed environment keeps the home, terminal type and locale the same on every run.
    return {"HOME=" + home.path(), "TERM=xterm-256color", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
}

PtyOptions options_for(std::vector<std::string> argv, const Fixture& fx) {
    PtyOptions o;
    o.argv = std::move(argv);
    o.env = fx.env();
    o.rows = start_rows;
    o.cols = start_cols;
    return o;
}

Snapshot snapshot(const VtermScreen& screen) {
    Snapshot s{screen.rows(), screen.cols(), {}};
    s.cells.reserve(static_cast<std::size_t>(s.rows * s.cols));
    // Cells are stored row by row, the order in which Snapshot::at indexes them.
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c) s.cells.push_back(screen.cell(r, c));
    return s;
}

Session play(PtyProcess& p, const std::vector<Step>& script, std::chrono::milliseconds timeout,
             const std::function<void()>& before_quit) {
    Session s;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const Step& step = script[i];
        // Any resize comes before the input; the start step sends nothing and only waits.
        if (step.rows != 0) p.resize(step.rows, step.cols);
        if (!step.input.empty()) p.send(step.input);
        // wait_for_frames takes the running total, so step i is done once i + 1 frames have
        // arrived.
        if (!p.wait_for_frames(i + 1, timeout)) fail(fmt("no frame after step %zu (%s)", i, kind_name(step.kind)));
        s.screens.push_back(snapshot(p.screen()));
    }
    // Anything more than one frame per step would shift every figure.
    p.pump_until([] { return false; }, 50ms);
    if (p.frames() != script.size()) fail(fmt("%zu frames for %zu steps", p.frames(), script.size()));
    // Runs while the program is still alive and idle, before q.
    if (before_quit) before_quit();
    p.send("q");
    // A status of -1 means the program did not exit within the timeout.
    s.status = p.wait_exit(timeout);
    if (s.status == -1) fail("the program did not end after q");
    s.output = p.output();
    return s;
}

std::vector<std::string> split_frames(const std::string& output) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t pos; (pos = output.find(frame_end, start)) != std::string::npos;) {
        // Each piece keeps its frame_end, so a frame's size includes the cursor hide.
        pieces.push_back(output.substr(start, pos + frame_end.size() - start));
        start = pos + frame_end.size();
    }
    // The last piece, whatever follows the final frame end, is always added, even when empty.
    pieces.push_back(output.substr(start));
    return pieces;
}

void fail(const std::string& what) { throw std::runtime_error(what); }

std::optional<std::string> find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t pos = 0;
    // pos can step one past a final colon, so a trailing empty entry is reached and skipped; the
    // first executable match wins.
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

std::string range(const std::vector<std::size_t>& v) {
    if (v.empty()) return "-";
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return *lo == *hi ? std::to_string(*lo) : std::to_string(*lo) + "-" + std::to_string(*hi);
}

}  // namespace halvorn::bench
