#include "ui/screen.hpp"

#include <vector>

#include "app/exists.hpp"
#include "text/utf8.hpp"
#include "tui/block.hpp"

namespace halvorn::ui {

namespace {

constexpr tui::Color red = tui::Color::indexed(1);
constexpr tui::Color green = tui::Color::indexed(2);
constexpr tui::Style highlight_style{std::nullopt, tui::Color::rgb(40, 40, 40), std::nullopt, tui::attr_bold};
constexpr std::string_view highlight_symbol = ">> ";

// Appends `text` and blanks up to `width` characters (Unicode scalars); longer text stays whole.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) text::next_scalar(text, pos);
    out.append(text);
    if (count < width) out.append(width - count, ' ');
}

}  // namespace

std::string row_text(const app::BackupSource& source, bool exists) {
    std::string text;
    text.reserve(64 + source.source_path.size());
    text.append(source.selected ? "[X]" : "[ ]");
    text.append(exists ? " ✔ " : " ✘ ");
    append_padded(text, source.label, 18);
    text.append(" | ");
    append_padded(text, exists ? "Gefunden" : "Nicht gefunden", 15);
    text.append(" | Quelle: ");
    text.append(source.source_path);
    return text;
}

tui::ListItem source_row(const app::BackupSource& source) {
    const bool exists = app::path_exists(source.source_path);
    return tui::ListItem{row_text(source, exists), tui::Style{exists ? green : red, std::nullopt, std::nullopt, 0}};
}

std::string title_text(std::string_view status) {
    std::string title = " Halvorn | ";
    title.append(status);
    title.push_back(' ');
    return title;
}

void draw_screen(tui::Frame& frame, std::span<const app::BackupSource> sources, tui::ListState& list,
                 std::string_view status) {
    std::vector<tui::ListItem> rows;
    rows.reserve(sources.size());
    for (const app::BackupSource& source : sources) rows.push_back(source_row(source));

    const std::string title = title_text(status);
    const tui::Block box{title};
    const tui::List widget{rows, &box, highlight_style, highlight_symbol};
    widget.render(frame.buffer, frame.area, list);
}

}  // namespace halvorn::ui
