#pragma once
// The fixed set of backup sources and how they are built from the home directory.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace halvorn::app {

struct BackupSource {
    std::string_view label;            // shown in the row
    std::string source_path;           // home_dir + fixed suffix
    std::string_view archive_subpath;  // place inside the staging folder
    bool selected = true;
};

struct CatalogueEntry {
    std::string_view label;
    std::string_view suffix;  // begins with "/"
    std::string_view archive_subpath;
};

inline constexpr std::array<CatalogueEntry, 9> catalogue_entries{{
    {"Hyprland Config", "/.config/hypr", "hypr"},
    {"Terraria Saves", "/.local/share/Terraria", "games/Terraria"},
    {"Zsh Config", "/.zshrc", "shell/zshrc"},
    {"Starship Config", "/.config/starship.toml", "shell/starship.toml"},
    {"Waybar Config", "/.config/waybar", "waybar"},
    {"Opencode Agents", "/.config/opencode/agents", "opencode/agents"},
    {"Wofi Config", "/.config/wofi", "wofi"},
    {"Mako Config", "/.config/mako", "mako"},
    {"Zellij Config", "/.config/zellij", "zellij"},
}};

using SourceCatalogue = std::vector<BackupSource>;

// The nine sources in their fixed order, every one selected. Paths are the
// plain concatenation of `home_dir` and the suffix: nothing is normalised.
SourceCatalogue build_catalogue(std::string_view home_dir);

}  // namespace halvorn::app
