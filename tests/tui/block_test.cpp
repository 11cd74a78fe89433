#include "tui/block.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvorn::tui {
namespace {

// The border and title take the cells' bases, keep their styles and drop
// marks there were under them, whether or not the buffer holds marks
// (the lines are drawn apart for each case).
TEST(Block, BorderAndTitleReplaceTheBasesAndTheirMarks) {
    for (const bool marks : {false, true}) {
        Buffer buffer({0, 0, 6, 4});
        Style fg;
        fg.fg = Color::indexed(3);
        buffer.set_style({0, 0, 6, 4}, fg);
        if (marks) {
            buffer.set_string(0, 0, "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", 6, Style{});
            buffer.set_string(0, 3, "o\u0308o\u0308o\u0308o\u0308o\u0308o\u0308", 6, Style{});
            buffer.set_string(2, 1, "a\u0301", 1, Style{});
        }
        const Rect inner = Block{"ab"}.render(buffer, buffer.area());
        EXPECT_EQ(inner, (Rect{1, 1, 4, 2}));
        const std::u32string want[] = {U"┌ab──┐", U"│    │", U"│    │", U"└────┘"};
        for (std::uint16_t y = 0; y < 4; ++y) {
            for (std::uint16_t x = 0; x < 6; ++x) {
                const bool inside = x >= 1 && x <= 4 && y >= 1 && y <= 2;
                const char32_t ch = inside ? (marks && x == 2 && y == 1 ? U'a' : U' ') : want[y][x];
                EXPECT_EQ(buffer.at(x, y).ch, ch) << "marks " << marks << " x=" << x << " y=" << y;
                EXPECT_EQ(buffer.marks(x, y), (Cell::Marks{inside && marks && x == 2 && y == 1 ? 0x301u : 0u}))
                    << "marks " << marks << " x=" << x << " y=" << y;
                EXPECT_EQ(buffer.at(x, y).style, fg.apply_to(CellStyle{}));
            }
        }
    }
}

}  // namespace
}  // namespace halvorn::tui
