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

// Unicode scalars in `text`.
std::size_t scalar_count(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return text.size();
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) text::next_scalar(text, pos);
    return count;
}

// Bytes `text` takes padded with blanks to `width` characters (Unicode
// scalars); longer text stays whole.
std::size_t padded_size(std::string_view text, std::size_t width) {
    const std::size_t count = scalar_count(text);
    return text.size() + (count < width ? width - count : 0);
}

char* put(char* out, std::string_view piece) { return std::copy(piece.begin(), piece.end(), out); }

// The text is written into place, not appended piece by piece: its length is
// known first, the padding comes from the blank fill and each piece is one
// copy without an append's checks, nine rows a frame.
void write_row_text(std::string& text, const app::BackupSource& source, bool exists) {
    const std::string_view box = source.selected ? words::box_checked : words::box_unchecked;
    const std::string_view mark = exists ? words::mark_found : words::mark_missing;
    const std::string_view state = exists ? words::found : words::missing;
    const std::size_t label_size = padded_size(source.label, 18);
    const std::size_t state_size = padded_size(state, 15);
    text.assign(box.size() + mark.size() + label_size + words::column_separator.size() + state_size +
                    words::source_prefix.size() + source.source_path.size(),
                ' ');
    char* out = put(put(text.data(), box), mark);
    put(out, source.label);
    out = put(out + label_size, words::column_separator);
    put(out, state);
    put(put(out + state_size, words::source_prefix), source.source_path);
}

// Into the room `title` has: a title kept between frames costs no allocation.
void write_title(std::string& title, std::string_view status) {
    title.assign(words::title_prefix);
    title.append(status);
    title.append(words::title_suffix);
}

tui::Style row_style(bool exists) { return tui::Style{exists ? green : red, std::nullopt, 0}; }

}  // namespace

std::string row_text(const app::BackupSource& source, bool exists) {
    std::string text;
    write_row_text(text, source, exists);
    return text;
}

tui::ListItem source_row(const app::BackupSource& source, bool exists) {
    return tui::ListItem{row_text(source, exists), row_style(exists)};
}

std::string title_text(std::string_view status) {
    std::string title;
    write_title(title, status);
    return title;
}

void draw_screen(tui::Frame& frame, app::App& app, const app::ExistenceMarks& exists, RowStorage& rows) {
    // Rebuilt in place: once the texts have been this long, a frame allocates
    // nothing for them.
    std::vector<tui::ListItem>& items = rows.items;
    items.resize(app.sources.size());
    for (std::size_t i = 0; i < app.sources.size(); ++i) {
        const bool found = exists[i];
        write_row_text(items[i].text, app.sources[i], found);
        items[i].style = row_style(found);
    }
    write_title(rows.title, app.status);

    const tui::Block box{rows.title};
    const tui::List widget{items, &box, highlight_style, highlight_symbol};
    tui::ListState list{app.list_cursor, app.scroll_offset};
    widget.render(frame.buffer, frame.area, list);
    app.scroll_offset = list.offset;
}

void draw_screen(tui::Frame& frame, app::App& app, const app::ExistenceMarks& exists) {
    RowStorage rows;
    draw_screen(frame, app, exists, rows);
}

}  // namespace halvorn::ui
