#pragma once
// The full-screen terminal object: two cell buffers and the last known size.
// Each draw writes only what changed. It lives with the session, not with the
// widgets, because it measures the terminal and writes to it.
#include <cstdint>
#include <functional>
#include <memory>

#include "base/io_error.hpp"
#include "term/output.hpp"
#include "term/size.hpp"
#include "tui/buffer.hpp"
#include "tui/frame.hpp"

namespace halvorn {

class Terminal {
public:
    using Render = std::function<void(tui::Frame&)>;

    // The most cells a frame holds: 2000x1000, or any other shape of as many,
    // is more than any real terminal shows. A larger size throws
    // std::length_error (from `create` and `draw`), which ends the program as
    // an internal fault instead of exhausting memory.
    static constexpr std::uint32_t max_cells = 2000 * 1000;

    // Measures the terminal behind `size_fd`; writes nothing.
    static base::Result<std::unique_ptr<Terminal>> create(term::Output& out, int size_fd);
    Terminal(term::Output& out, int size_fd, term::TermSize size);
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Re-measures (erasing the screen after a size change), renders into a
    // blank buffer, writes the changed cells, a style reset and "hide cursor",
    // and flushes: one write where the frame fits. The way out shows the
    // cursor again (term::restore_terminal).
    base::Status draw(const Render& render);

    // The next draw erases the screen and repaints everything (after the
    // screen was lost, e.g. on resuming from a stop).
    void invalidate() { size_ = {}; }
    // The next draw writes every cell, from the default style, without an
    // erase: another process wrote over the screen, and the frame covers all.
    void repaint_all() { repaint_all_ = true; }

private:
    term::Output& out_;
    int size_fd_;
    term::TermSize size_;
    bool repaint_all_ = false;
    tui::Buffer buffers_[2];
    int current_ = 0;
};

}  // namespace halvorn
