#pragma once
// Every word the screen shows, in one place: the rows, the title, the help
// text and what a backup run reports.
#include <cstdint>
#include <string>
#include <string_view>

namespace halvorn::ui::words {

// A row: "[X] ✔ Hyprland Config    | Gefunden        | Quelle: /home/u/.config/hypr".
inline constexpr std::string_view box_checked = "[X]";
inline constexpr std::string_view box_unchecked = "[ ]";
inline constexpr std::string_view mark_found = " ✔ ";
inline constexpr std::string_view mark_missing = " ✘ ";
inline constexpr std::string_view found = "Gefunden";
inline constexpr std::string_view missing = "Nicht gefunden";
inline constexpr std::string_view column_separator = " | ";
inline constexpr std::string_view source_prefix = " | Quelle: ";

// The title: " Halvorn | {status} ".
inline constexpr std::string_view title_prefix = " Halvorn | ";
inline constexpr std::string_view title_suffix = " ";

// The status until the first backup run.
inline constexpr std::string_view help = "Leertaste = Toggle | 'b' = Backup | 'q' = Exit";

// A backup run's two phases.
inline constexpr std::string_view run_begins = "Sichere ausgewählte Dateien...";
inline constexpr std::string_view run_uploads = "Packen erfolgreich. Lade mit rclone hoch...";

// A backup run's outcomes.
inline constexpr std::string_view upload_failed = "Archiv erstellt, aber rclone Upload fehlgeschlagen!";
inline constexpr std::string_view copy_or_pack_failed = "Fehler beim Kopieren/Packen!";
inline constexpr std::string_view nothing_to_copy = "Keine der gewählten Quellen existiert!";

// "Erfolg! {} Objekte gepackt & hochgeladen."
inline std::string uploaded(std::int32_t copied_count) {
    return "Erfolg! " + std::to_string(copied_count) + " Objekte gepackt & hochgeladen.";
}

}  // namespace halvorn::ui::words
