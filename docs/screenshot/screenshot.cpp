// Draws docs/screen.svg from the real program: runs it in a pseudo-terminal
// with a small demo home, reads every cell back through libvterm and writes
// the cells as SVG, so the picture in the README is what a user sees.
//
// Usage: HALVORN_BIN=build/halvorn build/docs/screenshot_svg docs/screen.svg
#include <sys/wait.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "harness/pty_harness.hpp"
#include "harness/vterm_screen.hpp"
#include "text/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using halvorn::testing::PtyOptions;
using halvorn::testing::PtyProcess;
using halvorn::testing::ScreenCell;
using halvorn::testing::ScreenColor;

constexpr int rows = 20;
constexpr int cols = 100;

// A fixed, short home keeps the picture the same from run to run and lets the
// longest source path fit in 100 columns.
constexpr std::string_view demo_home = "/tmp/halvorn-home";

// Cell geometry: 0.6 em is the advance of common monospace fonts at 16 px.
constexpr double cell_w = 9.6;
constexpr int cell_h = 20;
constexpr int font_px = 16;
constexpr int baseline = 15;  // from the top of a cell
constexpr int pad = 12;       // margin around the grid

constexpr std::string_view background = "#121212";
constexpr std::string_view default_fg = "#d0d0d0";

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// xterm's colours for the 256-colour palette.
Rgb palette(int index) {
    static constexpr Rgb base16[16] = {
        {0, 0, 0},       {205, 0, 0},     {0, 205, 0},   {205, 205, 0}, {0, 0, 238},     {205, 0, 205},
        {0, 205, 205},   {229, 229, 229}, {127, 127, 127}, {255, 0, 0}, {0, 255, 0},     {255, 255, 0},
        {92, 92, 255},   {255, 0, 255},   {0, 255, 255}, {255, 255, 255},
    };
    if (index < 16) return base16[index];
    if (index < 232) {
        static constexpr int level[6] = {0, 95, 135, 175, 215, 255};
        const int i = index - 16;
        return {level[i / 36], level[(i / 6) % 6], level[i % 6]};
    }
    const int grey = 8 + 10 * (index - 232);
    return {grey, grey, grey};
}

std::string hex(const Rgb& c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

// The colour a cell shows, or "" for the terminal's default.
std::string colour(const ScreenColor& c) {
    switch (c.kind) {
    case ScreenColor::Kind::Default: return {};
    case ScreenColor::Kind::Indexed: return hex(palette(c.index));
    case ScreenColor::Kind::Rgb: return hex({c.r, c.g, c.b});
    }
    return {};
}

struct Style {
    std::string fg;  // never empty
    std::string bg;  // empty: the terminal background
    bool bold = false;
    bool italic = false;
    bool underline = false;
    friend bool operator==(const Style&, const Style&) = default;
};

Style style_of(const ScreenCell& cell) {
    Style s;
    s.fg = colour(cell.fg);
    s.bg = colour(cell.bg);
    if (cell.reverse) {
        std::string fg = s.bg.empty() ? std::string(background) : s.bg;
        s.bg = s.fg.empty() ? std::string(default_fg) : s.fg;
        s.fg = std::move(fg);
    }
    if (s.fg.empty()) s.fg = default_fg;
    s.bold = cell.bold;
    s.italic = cell.italic;
    s.underline = cell.underline;
    return s;
}

// Character data for XML: the five special characters escaped, and what XML
// 1.0 cannot carry at all (controls, surrogates) shown as U+FFFD.
void append_xml(std::string& out, char32_t c) {
    switch (c) {
    case U'&': out += "&amp;"; return;
    case U'<': out += "&lt;"; return;
    case U'>': out += "&gt;"; return;
    case U'"': out += "&quot;"; return;
    case U'\'': out += "&apos;"; return;
    default: break;
    }
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    halvorn::text::append_utf8(out, allowed ? c : U'\uFFFD');
}

std::string num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    std::string s = text;
    if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
}

std::string x_of(int col) { return num(pad + col * cell_w); }
std::string y_of(int row) { return std::to_string(pad + row * cell_h); }

bool blank(const ScreenCell& cell) { return cell.chars.empty() || cell.chars == U" "; }

// One x per character keeps every glyph on its cell even when a font's
// advance is not exactly the cell width or a glyph comes from a fallback font.
// That needs one character per cell, so a cell holding several code points
// (combining marks) or one beyond the BMP is written as its own element.
bool simple(const ScreenCell& cell) { return cell.chars.size() <= 1 && (cell.chars.empty() || cell.chars[0] < 0x10000); }

void write_text(std::string& svg, const Style& s, int row, const std::vector<int>& cells_cols,
                const std::vector<const ScreenCell*>& cells) {
    svg += "<text x=\"";
    for (std::size_t i = 0; i < cells_cols.size(); ++i) {
        if (i > 0) svg += ' ';
        svg += x_of(cells_cols[i]);
        if (!simple(*cells[i])) break;  // a single cell, see `simple`
    }
    svg += "\" y=\"" + std::to_string(pad + row * cell_h + baseline) + "\" fill=\"" + s.fg + "\"";
    if (s.bold) svg += " font-weight=\"bold\"";
    if (s.italic) svg += " font-style=\"italic\"";
    if (s.underline) svg += " text-decoration=\"underline\"";
    svg += '>';
    for (const ScreenCell* cell : cells) {
        if (cell->chars.empty()) {
            svg += ' ';
        } else {
            for (char32_t c : cell->chars) append_xml(svg, c);
        }
    }
    svg += "</text>\n";
}

std::string render_svg(const halvorn::testing::VtermScreen& screen) {
    const int width_px = static_cast<int>(2 * pad + screen.cols() * cell_w + 0.5);
    const int height_px = 2 * pad + screen.rows() * cell_h;
    std::string svg;
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width_px) + "\" height=\"" +
           std::to_string(height_px) + "\" viewBox=\"0 0 " + std::to_string(width_px) + " " +
           std::to_string(height_px) + "\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" rx=\"6\" fill=\"" + std::string(background) + "\"/>\n";

    // Backgrounds first, one rectangle per run of cells with the same colour.
    svg += "<g shape-rendering=\"crispEdges\">\n";
    for (int row = 0; row < screen.rows(); ++row) {
        int col = 0;
        while (col < screen.cols()) {
            const std::string bg = style_of(screen.cell(row, col)).bg;
            int end = col + 1;
            while (end < screen.cols() && style_of(screen.cell(row, end)).bg == bg) ++end;
            if (!bg.empty()) {
                svg += "<rect x=\"" + x_of(col) + "\" y=\"" + y_of(row) + "\" width=\"" + num((end - col) * cell_w) +
                       "\" height=\"" + std::to_string(cell_h) + "\" fill=\"" + bg + "\"/>\n";
            }
            col = end;
        }
    }
    svg += "</g>\n";

    // Text: one element per run of cells with the same style, blanks at the
    // ends of a run left out.
    svg += "<g font-family=\"'DejaVu Sans Mono', Menlo, Consolas, 'Liberation Mono', monospace\" font-size=\"" +
           std::to_string(font_px) + "px\" xml:space=\"preserve\">\n";
    for (int row = 0; row < screen.rows(); ++row) {
        std::vector<ScreenCell> line;
        line.reserve(static_cast<std::size_t>(screen.cols()));
        for (int col = 0; col < screen.cols(); ++col) line.push_back(screen.cell(row, col));
        int col = 0;
        while (col < screen.cols()) {
            const Style s = style_of(line[static_cast<std::size_t>(col)]);
            int end = col + 1;
            while (end < screen.cols() && style_of(line[static_cast<std::size_t>(end)]) == s) ++end;
            std::vector<int> run_cols;
            std::vector<const ScreenCell*> run;
            auto flush = [&] {
                while (!run.empty() && blank(*run.back())) {
                    run.pop_back();
                    run_cols.pop_back();
                }
                if (!run.empty()) write_text(svg, s, row, run_cols, run);
                run.clear();
                run_cols.clear();
            };
            for (int c = col; c < end; ++c) {
                const ScreenCell& cell = line[static_cast<std::size_t>(c)];
                if (cell.width == 0) continue;  // right half of a wide character
                if (run.empty() && blank(cell)) continue;
                if (!simple(cell)) {
                    flush();
                    run_cols.push_back(c);
                    run.push_back(&cell);
                    flush();
                    continue;
                }
                run_cols.push_back(c);
                run.push_back(&cell);
            }
            flush();
            col = end;
        }
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

// The demo home: five sources there, four missing.
void make_demo_home(const fs::path& home) {
    std::error_code ec;
    fs::remove_all(home, ec);  // a stale copy from an earlier run; links are removed, not followed
    if (ec) throw std::runtime_error("cannot clear " + home.string() + ": " + ec.message());
    for (const char* dir : {".config/hypr", ".config/waybar", ".config/zellij"}) fs::create_directories(home / dir);
    auto write = [&](const char* name, std::string_view text) {
        std::ofstream out(home / name, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error(std::string("cannot write ") + name);
    };
    write(".config/hypr/hyprland.conf", "monitor = ,preferred,auto,1\n");
    write(".config/waybar/config.jsonc", "{}\n");
    write(".config/zellij/config.kdl", "theme \"default\"\n");
    write(".zshrc", "eval \"$(starship init zsh)\"\n");
    write(".config/starship.toml", "add_newline = false\n");
}

void expect_row(const halvorn::testing::VtermScreen& screen, std::string_view text) {
    for (int row = 0; row < screen.rows(); ++row) {
        if (screen.row_text(row).find(text) != std::string::npos) return;
    }
    throw std::runtime_error("the screen lacks \"" + std::string(text) + "\":\n" + screen.text());
}

int run(const std::string& out_path) {
    const fs::path home(demo_home);
    make_demo_home(home);
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{home};

    PtyOptions options;
    options.argv = {halvorn::testing::halvorn_binary()};
    options.env = {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "HOME=" + home.string()};
    options.rows = rows;
    options.cols = cols;
    PtyProcess pty(options);
    if (!pty.wait_for_frames(1)) throw std::runtime_error("no first frame:\n" + pty.output());

    // Down, Down, space: the third source unticked, so both check box states
    // show; then back up so the highlight bar sits on the first row.
    for (std::string_view key : {"\033[B", "\033[B", " ", "\033[A", "\033[A"}) {
        const std::size_t before = pty.frames();
        pty.send(key);
        if (!pty.wait_for_frames(before + 1)) throw std::runtime_error("no frame after a key:\n" + pty.screen().text());
    }
    auto& screen = pty.screen();
    expect_row(screen, "Halvorn | Leertaste");
    expect_row(screen, ">> [X] ✔ Hyprland Config");
    expect_row(screen, "   [ ] ✔ Zsh Config");
    expect_row(screen, "   [X] ✘ Terraria Saves");
    const std::string svg = render_svg(screen);

    pty.send("q");
    const int status = pty.wait_exit();
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the program did not end with status 0 after q (wait status " +
                                 std::to_string(status) + ")");
    }

    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << svg;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + out_path);
    std::printf("wrote %s (%zu bytes)\n", out_path.c_str(), svg.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string out_path = argc > 1 ? argv[1] : "docs/screen.svg";
    try {
        return run(out_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "screenshot_svg: %s\n", e.what());
        return 1;
    }
}
