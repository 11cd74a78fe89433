#pragma once
// The full-screen terminal object: two cell buffers, the last known size and
// whether the cursor was hidden. Each draw writes only what changed.
#include <cstdint>
#include <functional>
#include <memory>

#include "term/io_error.hpp"
#include "term/output.hpp"
#include "term/size.hpp"
#include "tui/buffer.hpp"

namespace halvorn::tui {

// The drawing surface of one pass: the whole terminal, blank at the start.
struct Frame {
    Buffer& buffer;
    Rect area;
};

class Terminal {
public:
    using Render = std::function<void(Frame&)>;

    // The most cells a frame holds: 2000x1000, or any other shape of as many,
    // is more than any real terminal shows. A larger size throws
    // std::length_error (from `create` and `draw`), which ends the program as
    // an internal fault instead of exhausting memory.
    static constexpr std::uint32_t max_cells = 2000 * 1000;

    // Measures the terminal behind `size_fd`; writes nothing.
    static term::Result<std::unique_ptr<Terminal>> create(term::Output& out, int size_fd);
    Terminal(term::Output& out, int size_fd, term::TermSize size);
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    // Shows the cursor again when a frame hid it; a failure is reported on
    // standard error and otherwise ignored.
    ~Terminal();

    // Re-measures (erasing the screen after a size change), renders into a
    // blank buffer, writes the changed cells, a style reset and "hide cursor",
    // and flushes: one write where the frame fits.
    term::Status draw(const Render& render);

    // The next draw erases the screen and repaints everything (after the
    // screen was lost, e.g. on resuming from a stop).
    void invalidate() { size_ = {}; }
    // The next draw writes every cell, from the default style, without an
    // erase: another process wrote over the screen, and the frame covers all.
    void repaint_all() { repaint_all_ = true; }

    term::TermSize size() const { return size_; }
    bool cursor_hidden() const { return cursor_hidden_; }

private:
    term::Output& out_;
    int size_fd_;
    term::TermSize size_;
    bool cursor_hidden_ = false;
    bool repaint_all_ = false;
    Buffer buffers_[2];
    int current_ = 0;
};

}  // namespace halvorn::tui
