#include "main/terminal.hpp"

#include <stdexcept>
#include <string>

#include "term/restore.hpp"
#include "term/sequences.hpp"
#include "tui/present.hpp"

namespace halvorn {

namespace {
constexpr std::string_view erase_screen = "\033[2J";
// One SGR 0 resets foreground, background and attributes.
constexpr std::string_view reset_style = "\033[0m";

// The whole terminal as a frame area. A size beyond what a frame may hold is
// a fault, not an error to report: nothing could be drawn at it.
tui::Rect full(term::TermSize size) {
    if (std::uint32_t{size.columns} * size.rows > Terminal::max_cells) {
        throw std::length_error("no frame for a terminal of " + std::to_string(size.columns) + "x" +
                                std::to_string(size.rows) + " cells: at most " + std::to_string(Terminal::max_cells));
    }
    return tui::Rect{0, 0, size.columns, size.rows};
}
}  // namespace

base::Result<std::unique_ptr<Terminal>> Terminal::create(term::Output& out, int size_fd) {
    base::Result<term::TermSize> size = term::terminal_size(size_fd);
    if (!size) return size.error();
    return std::make_unique<Terminal>(out, size_fd, *size);
}

Terminal::Terminal(term::Output& out, int size_fd, term::TermSize size) : out_(out), size_fd_(size_fd), size_(size) {
    buffers_[0].resize(full(size));
    buffers_[1].resize(full(size));
}

base::Status Terminal::draw(const Render& render) {
    base::Result<term::TermSize> measured = term::terminal_size(size_fd_);
    if (!measured) return measured.error();
    tui::Buffer& previous = buffers_[1 - current_];
    tui::Buffer& next = buffers_[current_];
    if (*measured != size_) {
        const tui::Rect area = full(*measured);
        size_ = *measured;
        next.resize(area);
        previous.resize(area);
        out_.write(erase_screen);
        if (base::Status s = out_.flush(); !s) return s;
    }

    tui::Frame frame{next, full(size_)};
    render(frame);

    std::string& bytes = out_.pending();
    if (repaint_all_) {
        // The pen is whatever the other process left; a previous frame of no
        // area means nothing on screen is known.
        bytes.append(reset_style);
        tui::present(next, tui::Buffer{}, bytes);
        repaint_all_ = false;
    } else {
        tui::present(next, previous, bytes);
    }
    bytes.append(reset_style);
    bytes.append(term::hide_cursor);
    term::note_cursor_hidden();
    // This flush sends the whole frame; nothing is left for a later one.
    if (base::Status s = out_.flush(); !s) return s;

    previous.reset();
    current_ = 1 - current_;
    return {};
}

}  // namespace halvorn
