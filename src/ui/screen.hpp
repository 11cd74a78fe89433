#pragma once
// The program's one screen: a box over the whole terminal with the status in
// its title and one coloured row per source.
#include <span>
#include <string>
#include <string_view>

#include "app/catalogue.hpp"
#include "tui/list.hpp"
#include "tui/frame.hpp"

namespace halvorn::ui {

// "[X] ✔ Hyprland Config    | Gefunden        | Quelle: /home/u/.config/hypr"
std::string row_text(const app::BackupSource& source, bool exists);

// The row of one source, testing whether it exists right now.
tui::ListItem source_row(const app::BackupSource& source);

// " Halvorn | {status} "
std::string title_text(std::string_view status);

// Composes one frame; may move `list.offset` to keep the highlight in view.
void draw_screen(tui::Frame& frame, std::span<const app::BackupSource> sources, tui::ListState& list,
                 std::string_view status);

}  // namespace halvorn::ui
