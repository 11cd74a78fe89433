#pragma once
// The scripted session every figure of session_bench is taken from: the
// fixture home, the fixed script of inputs (one frame each), playing it in a
// pseudo-terminal, and the small helpers the measurements share.
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/pty_harness.hpp"
#include "harness/vterm_screen.hpp"

namespace halvorn::bench {

using testing::PtyOptions;
using testing::PtyProcess;
using testing::ScreenCell;
using testing::TempDir;
using testing::VtermScreen;

inline constexpr int start_rows = 20;
inline constexpr int start_cols = 100;
// Every frame ends by hiding the cursor: the mark the output is cut at.
inline constexpr std::string_view frame_end = "\033[?25l";

enum class Kind { First, Move, Unchanged, Toggle, Resize };
inline constexpr Kind all_kinds[] = {Kind::First, Kind::Move, Kind::Unchanged, Kind::Toggle, Kind::Resize};
const char* kind_name(Kind k);

// One input and the one frame it must produce.
struct Step {
    Kind kind;
    std::string input;  // sent to the program; empty for the start and resizes
    int rows = 0;       // a resize to rows x cols when nonzero
    int cols = 0;
};

// Start, 9 x Down, 9 x Up, 20 mouse motion reports, space, a resize to 60x10
// and back.
std::vector<Step> full_script();

// A home with three of the nine sources: ~/.config/hypr, ~/.zshrc, ~/.config/waybar.
struct Fixture {
    TempDir home;
    Fixture();
    std::vector<std::string> env() const;
};

PtyOptions options_for(std::vector<std::string> argv, const Fixture& fx);

// A screen as it stood after one frame.
struct Snapshot {
    int rows = 0;
    int cols = 0;
    std::vector<ScreenCell> cells;
    const ScreenCell& at(int r, int c) const { return cells[static_cast<std::size_t>(r * cols + c)]; }
};
Snapshot snapshot(const VtermScreen& screen);

struct Session {
    std::string output;
    std::vector<Snapshot> screens;  // after each frame
    int status = 0;
};

// Plays `script`, one frame per step, then calls `before_quit` and sends q.
// Fails when a step brings no frame or more than one.
Session play(PtyProcess& p, const std::vector<Step>& script, std::chrono::milliseconds timeout,
             const std::function<void()>& before_quit = {});

// The output cut after each frame end; one more piece for what follows the last frame.
std::vector<std::string> split_frames(const std::string& output);

// One line of the printed table.
struct Row {
    std::string measure, value;
};

[[noreturn]] void fail(const std::string& what);
std::optional<std::string> find_in_path(const std::string& name);
std::string read_file(const std::string& path);
// "lo-hi", or the one value when they are equal; "-" for none.
std::string range(const std::vector<std::size_t>& v);

std::string fmt(const char* f, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

}  // namespace halvorn::bench
