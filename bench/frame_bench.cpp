// Cost and size of one frame of Halvorn's main screen at 100x20, composed by
// the screen itself: home /home/u with three of the nine sources present (as
// in session_bench's fixture), one row highlighted.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/app.hpp"
#include "app/catalogue.hpp"
#include "app/exists.hpp"
#include "tui/buffer.hpp"
#include "tui/frame.hpp"
#include "tui/present.hpp"
#include "ui/screen.hpp"
#include "ui/words.hpp"

namespace {

using halvorn::tui::Buffer;
using halvorn::tui::Rect;

constexpr Rect screen{0, 0, 100, 20};

// The screen's state and the row storage the session keeps between frames.
struct Screen {
    halvorn::app::App app =
        halvorn::app::make_app(halvorn::app::build_catalogue("/home/u"), std::string(halvorn::ui::words::help));
    halvorn::app::ExistenceMarks exists{true, false, true, false, true, false, false, false, false};
    halvorn::ui::RowStorage rows;

    // One frame into `frame`, reset first as the terminal resets its buffers.
    void compose(Buffer& frame, std::size_t highlighted) {
        frame.reset();
        app.list_cursor = highlighted;
        halvorn::tui::Frame f{frame, frame.area()};
        halvorn::ui::draw_screen(f, app, exists, rows);
    }
};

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
    Screen s;
    Buffer a(screen);
    Buffer b(screen);
    s.compose(a, 3);
    s.compose(b, 3);
    diff(state, b, a);
}
BENCHMARK(BM_Present_Unchanged);

void BM_Present_HighlightMovedOneRow(benchmark::State& state) {
    Screen s;
    Buffer a(screen);
    Buffer b(screen);
    s.compose(a, 3);
    s.compose(b, 4);
    diff(state, b, a);
}
BENCHMARK(BM_Present_HighlightMovedOneRow);

void BM_Present_FirstFrame(benchmark::State& state) {
    Screen s;
    Buffer blank(screen);
    Buffer a(screen);
    s.compose(a, 0);
    diff(state, a, blank);
}
BENCHMARK(BM_Present_FirstFrame);

void BM_Compose(benchmark::State& state) {
    Screen s;
    Buffer frame(screen);
    std::size_t highlighted = 0;
    for (auto _ : state) {
        s.compose(frame, highlighted);
        highlighted = (highlighted + 1) % s.app.sources.size();
        benchmark::DoNotOptimize(frame.cells().data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Compose);

std::size_t bytes_for(std::size_t next_highlight, int previous_highlight) {
    Screen s;
    Buffer previous(screen);
    Buffer next(screen);
    if (previous_highlight >= 0) s.compose(previous, static_cast<std::size_t>(previous_highlight));
    s.compose(next, next_highlight);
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
