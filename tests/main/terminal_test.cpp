// The terminal object at the edge of the largest frame it may hold.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "term/output.hpp"
#include "main/terminal.hpp"

namespace {

using namespace halvorn;

// The fixture provides a pty master whose window size each case sets, and /dev/null to take the
// terminal's output.
class TerminalSize : public ::testing::Test {
protected:
    int pty = -1;
    int sink = -1;

    void SetUp() override {
        // O_NOCTTY keeps the test process from taking this pty as its controlling terminal.
        pty = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(pty, 0);
        sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(sink, 0);
    }
    void TearDown() override {
        if (pty >= 0) ::close(pty);
        if (sink >= 0) ::close(sink);
    }
    // TIOCSWINSZ on the master sets the size the Terminal reads back from the same descriptor.
    void set_size(unsigned short cols, unsigned short rows) {
        winsize ws{};
        ws.ws_col = cols;
        ws.ws_row = rows;
        ASSERT_EQ(::ioctl(pty, TIOCSWINSZ, &ws), 0);
    }
};

TEST_F(TerminalSize, FramesUpToTheBoundAreDrawnLargerOnesThrow) {
    // The bound is on the cell count, cols times rows, and is 2,000,000.
    static_assert(Terminal::max_cells == 2000u * 1000u);
    // 65535 by 30 is 1,966,050 cells and fits. 2001 by 1000 is 2,001,000 and is refused, as is
    // 2000 by 1001.
    struct Case {
        unsigned short cols, rows;
        bool fits;
    } cases[] = {
        {2000, 1000, true}, {65535, 30, true},     {1, 2000, true},
        {2001, 1000, false}, {2000, 1001, false}, {65535, 65535, false},
    };
    term::Output out(sink);
    set_size(80, 24);
    // The terminal is created at 80 by 24. Each draw then picks up the size set just before it.
    auto terminal = Terminal::create(out, pty);
    ASSERT_TRUE(terminal);
    tui::Rect drawn{};
    // render records the frame's area and writes one cell, so a drawn frame is not empty.
    const auto render = [&drawn](tui::Frame& frame) {
        drawn = frame.area;
        frame.buffer.set_string(frame.area.x, frame.area.y, "x", 1, {});
    };
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.cols) + "x" + std::to_string(c.rows);
        SCOPED_TRACE(size);
        set_size(c.cols, c.rows);
        if (c.fits) {
            EXPECT_TRUE((*terminal)->draw(render));
            // The frame must cover the whole terminal from the top-left corner.
            EXPECT_EQ(drawn, (tui::Rect{0, 0, c.cols, c.rows}));
            continue;
        }
        try {
            (void)(*terminal)->draw(render);
            ADD_FAILURE() << "drawn";
        } catch (const std::length_error& e) {
            // The message names the size as cols x rows and the bound in cells.
            EXPECT_EQ(std::string(e.what()), "no frame for a terminal of " + size + " cells: at most 2000000");
        }
        // Created at such a size, the same.
        EXPECT_THROW((void)Terminal::create(out, pty), std::length_error);
    }
}

}  // namespace
