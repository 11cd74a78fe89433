#pragma once
// The program's one screen: a box over the whole terminal with the status in
// its title and one coloured row per source. State in, cells out: whether each
// source exists is handed in, tested by the caller.
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/catalogue.hpp"
#include "app/exists.hpp"
#include "tui/list.hpp"
#include "tui/frame.hpp"

namespace halvorn::ui {

// "[X] ✔ Hyprland Config    | Gefunden        | Quelle: /home/u/.config/hypr"
std::string row_text(const app::BackupSource& source, bool exists);

// The row of one source: its text, green when it exists, red when not.
tui::ListItem source_row(const app::BackupSource& source, bool exists);

// " Halvorn | {status} "
std::string title_text(std::string_view status);

// Where the texts of a frame are built: its rows and the title above them.
// Nothing in it carries over from one frame to the next but the room it has
// grown; a caller that keeps it between frames spares each frame the
// allocations.
struct RowStorage {
    std::vector<tui::ListItem> items;
    std::string title;
};

// Composes one frame of `app`; `exists` holds one mark per source (a source
// without one is shown as missing). Stores the list's new first row in
// `app.scroll_offset` and changes nothing else.
void draw_screen(tui::Frame& frame, app::App& app, const app::ExistenceMarks& exists, RowStorage& rows);
// The same with storage of its own.
void draw_screen(tui::Frame& frame, app::App& app, const app::ExistenceMarks& exists);

}  // namespace halvorn::ui
