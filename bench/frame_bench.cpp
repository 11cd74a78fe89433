// Cost and size of one frame of Halvorn's main screen, composed by hand
// (100x20, border with title, nine rows, one highlighted).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tui/buffer.hpp"
#include "tui/present.hpp"

namespace {

using halvorn::tui::attr_bold;
using halvorn::tui::Buffer;
using halvorn::tui::Color;
using halvorn::tui::Rect;
using halvorn::tui::Style;

constexpr Rect screen{0, 0, 100, 20};

constexpr std::string_view rows[] = {
    "[X] \u2714 Hyprland Config    | Gefunden        | Quelle: /home/u/.config/hypr",
    "[X] \u2714 Waybar             | Gefunden        | Quelle: /home/u/.config/waybar",
    "[ ] \u2714 Kitty              | Gefunden        | Quelle: /home/u/.config/kitty",
    "[X] \u2714 Neovim             | Gefunden        | Quelle: /home/u/.config/nvim",
    "[ ] \u2718 Rofi               | Nicht gefunden  | Quelle: /home/u/.config/rofi",
    "[X] \u2714 Dunst              | Gefunden        | Quelle: /home/u/.config/dunst",
    "[X] \u2714 Fish               | Gefunden        | Quelle: /home/u/.config/fish",
    "[ ] \u2714 Starship           | Gefunden        | Quelle: /home/u/.config/starship.toml",
    "[X] \u2718 GTK 3              | Nicht gefunden  | Quelle: /home/u/.config/gtk-3.0",
};

void compose(Buffer& frame, unsigned highlighted) {
    frame.reset();
    const std::uint16_t right = static_cast<std::uint16_t>(screen.width - 1);
    const std::uint16_t bottom = static_cast<std::uint16_t>(screen.height - 1);
    const Style plain{};
    std::string line;
    for (std::uint16_t x = 1; x < right; ++x) line += "\u2500";
    frame.set_string(0, 0, "\u250C", 1, plain);
    frame.set_string(1, 0, line, static_cast<std::uint16_t>(right - 1), plain);
    frame.set_string(right, 0, "\u2510", 1, plain);
    frame.set_string(0, bottom, "\u2514", 1, plain);
    frame.set_string(1, bottom, line, static_cast<std::uint16_t>(right - 1), plain);
    frame.set_string(right, bottom, "\u2518", 1, plain);
    for (std::uint16_t y = 1; y < bottom; ++y) {
        frame.set_string(0, y, "\u2502", 1, plain);
        frame.set_string(right, y, "\u2502", 1, plain);
    }
    frame.set_string(2, 0, " Halvorn | Leertaste = Toggle | 'b' = Backup | 'q' = Exit ", 96, plain);

    Style green;
    green.fg = Color::indexed(2);
    const auto inner_width = static_cast<std::uint16_t>(screen.width - 2);
    for (unsigned i = 0; i < std::size(rows); ++i) {
        const auto y = static_cast<std::uint16_t>(1 + i);
        if (i == highlighted) {
            Style bar;
            bar.bg = Color::rgb(40, 40, 40);
            bar.add_attrs = attr_bold;
            frame.set_style({1, y, inner_width, 1}, bar);
            frame.set_string(1, y, ">> ", 3, green);
        }
        frame.set_string(4, y, rows[i], static_cast<std::uint16_t>(inner_width - 3), green);
    }
}

void diff(benchmark::State& state, const Buffer& next, const Buffer& previous) {
    std::string out;
    out.reserve(64 * 1024);
    for (auto _ : state) {
        out.clear();
        halvorn::tui::present(next, previous, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes_per_frame"] = static_cast<double>(out.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out.size()));
}

void BM_Present_Unchanged(benchmark::State& state) {
    Buffer a(screen);
    Buffer b(screen);
    compose(a, 3);
    compose(b, 3);
    diff(state, b, a);
}
BENCHMARK(BM_Present_Unchanged);

void BM_Present_HighlightMovedOneRow(benchmark::State& state) {
    Buffer a(screen);
    Buffer b(screen);
    compose(a, 3);
    compose(b, 4);
    diff(state, b, a);
}
BENCHMARK(BM_Present_HighlightMovedOneRow);

void BM_Present_FirstFrame(benchmark::State& state) {
    Buffer blank(screen);
    Buffer a(screen);
    compose(a, 0);
    diff(state, a, blank);
}
BENCHMARK(BM_Present_FirstFrame);

void BM_Compose(benchmark::State& state) {
    Buffer frame(screen);
    unsigned highlighted = 0;
    for (auto _ : state) {
        compose(frame, highlighted);
        highlighted = (highlighted + 1) % std::size(rows);
        benchmark::DoNotOptimize(frame.cells().data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Compose);

std::size_t bytes_for(unsigned next_highlight, int previous_highlight) {
    Buffer previous(screen);
    Buffer next(screen);
    if (previous_highlight >= 0) compose(previous, static_cast<unsigned>(previous_highlight));
    compose(next, next_highlight);
    std::string out;
    halvorn::tui::present(next, previous, out);
    return out.size();
}

}  // namespace

int main(int argc, char** argv) {
    // The counters above print rounded ("1.679k"); these are exact.
    std::printf("bytes per frame: unchanged %zu, highlight moved one row %zu, first frame %zu\n", bytes_for(3, 3),
                bytes_for(4, 3), bytes_for(0, -1));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
