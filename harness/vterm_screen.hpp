#pragma once
// A real terminal emulator (libvterm) for tests: feed it bytes, read its cells.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace halvorn::testing {

struct ScreenColor {
    enum class Kind : std::uint8_t { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    std::uint8_t index = 0;  // when Indexed
    std::uint8_t r = 0, g = 0, b = 0;  // when Rgb
    friend bool operator==(const ScreenColor&, const ScreenColor&) = default;
};

struct ScreenCell {
    std::u32string chars;  // empty for a blank cell never written, else the character(s)
    int width = 1;         // 2 for the left half of a wide character, 0 for its right half; an
                           // orphaned right half (its left half overwritten) is a blank of width 1
    ScreenColor fg, bg;
    bool bold = false;
    bool underline = false;
    bool italic = false;
    bool reverse = false;
};

class VtermScreen {
public:
    VtermScreen(int rows, int cols);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void feed(std::string_view bytes);
    void resize(int rows, int cols);
    int rows() const;
    int cols() const;

    ScreenCell cell(int row, int col) const;        // 0-based
    std::string row_text(int row) const;            // UTF-8; blanks as " ", right halves of wide chars skipped
    std::string text() const;                       // all rows joined with "\n"
    bool alt_screen() const;                        // alternate screen in use
    bool cursor_visible() const;
    struct Position {
        int row, col;  // 0-based
        friend bool operator==(const Position&, const Position&) = default;
        friend void PrintTo(const Position& p, std::ostream* os) { *os << "row " << p.row << ", column " << p.col; }
    };
    Position cursor() const;
    // Bytes the emulator answers to queries (cursor position, device
    // attributes); a real terminal sends these back to the program.
    std::string take_replies();
    // The mouse pointer moves to a cell (0-based), no button held: a report
    // joins the replies only when the program switched motion reports on.
    void move_mouse(int row, int col);

private:
    // Whether the cell is the right half of the wide character left of it.
    bool right_half(int row, int col) const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvorn::testing
