#pragma once
// run_backup with its clock replaced, so tests can fix the run's name.
#include <functional>
#include <string>
#include <string_view>

#include "backup/run_backup.hpp"

namespace halvorn::backup {

using TakeTimestamp = std::function<std::string()>;

inline constexpr std::string_view upload_target = "Raspberry PI:vossel";

inline constexpr std::string_view status_begin = "Sichere ausgewählte Dateien...";
inline constexpr std::string_view status_uploading = "Packen erfolgreich. Lade mit rclone hoch...";
inline constexpr std::string_view status_upload_failed = "Archiv erstellt, aber rclone Upload fehlgeschlagen!";
inline constexpr std::string_view status_copy_failed = "Fehler beim Kopieren/Packen!";
inline constexpr std::string_view status_nothing = "Keine der gewählten Quellen existiert!";

// "Erfolg! {} Objekte gepackt & hochgeladen."
std::string success_status(int copied_count);

term::Status run_backup_with(app::App& app, std::string_view home_dir, const Redraw& redraw,
                             const TakeTimestamp& take_timestamp);

}  // namespace halvorn::backup
