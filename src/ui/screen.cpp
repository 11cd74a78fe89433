#include "ui/screen.hpp"

#include <algorithm>
#include <vector>

#include "text/utf8.hpp"
#include "tui/block.hpp"
#include "tui/list_state.hpp"
#include "ui/words.hpp"

namespace halvorn::ui {

namespace {

constexpr tui::Color red = tui::Color::indexed(1);
constexpr tui::Color green = tui::Color::indexed(2);
constexpr tui::Style highlight_style{std::nullopt, tui::Color::rgb(40, 40, 40), tui::attr_bold};
constexpr std::string_view highlight_symbol = ">> ";

// Appends `text` and blanks up to `width` characters (Unicode scalars); longer text stays whole.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
    std::size_t count = 0;
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        count = text.size();
    } else {
        for (std::size_t pos = 0; pos < text.size(); ++count) text::next_scalar(text, pos);
    }
    out.append(text);
    if (count < width) out.append(width - count, ' ');
}

void append_row_text(std::string& text, const app::BackupSource& source, bool exists) {
    text.append(source.selected ? words::box_checked : words::box_unchecked);
    text.append(exists ? words::mark_found : words::mark_missing);
    append_padded(text, source.label, 18);
    text.append(words::column_separator);
    append_padded(text, exists ? words::found : words::missing, 15);
    text.append(words::source_prefix);
    text.append(source.source_path);
}

tui::Style row_style(bool exists) { return tui::Style{exists ? green : red, std::nullopt, 0}; }

}  // namespace

std::string row_text(const app::BackupSource& source, bool exists) {
    std::string text;
    text.reserve(64 + source.source_path.size());
    append_row_text(text, source, exists);
    return text;
}

tui::ListItem source_row(const app::BackupSource& source, bool exists) {
    return tui::ListItem{row_text(source, exists), row_style(exists)};
}

std::string title_text(std::string_view status) {
    std::string title(words::title_prefix);
    title.append(status);
    title.append(words::title_suffix);
    return title;
}

void draw_screen(tui::Frame& frame, app::App& app, const std::vector<bool>& exists, RowStorage& rows) {
    // Rebuilt in place: once the texts have been this long, a frame allocates
    // nothing for them.
    rows.resize(app.sources.size());
    for (std::size_t i = 0; i < app.sources.size(); ++i) {
        const bool found = i < exists.size() && exists[i];
        rows[i].text.clear();
        append_row_text(rows[i].text, app.sources[i], found);
        rows[i].style = row_style(found);
    }

    const std::string title = title_text(app.status);
    const tui::Block box{title};
    const tui::List widget{rows, &box, highlight_style, highlight_symbol};
    tui::ListState list{app.list_cursor, app.scroll_offset};
    widget.render(frame.buffer, frame.area, list);
    app.scroll_offset = list.offset;
}

void draw_screen(tui::Frame& frame, app::App& app, const std::vector<bool>& exists) {
    RowStorage rows;
    draw_screen(frame, app, exists, rows);
}

}  // namespace halvorn::ui
