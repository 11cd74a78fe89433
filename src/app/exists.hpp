#pragma once
#include <span>
#include <string>
#include <vector>

#include "app/catalogue.hpp"

namespace halvorn::app {

// A path exists when a status query on it succeeds, following symbolic links.
// Every failure (missing, dangling link, no search permission, ...) is absence.
bool path_exists(const std::string& path);

// The existence mark of every source, tested now, one status query each in
// row order: the screen shows them, the redraw probes them for every frame.
std::vector<bool> existence_marks(std::span<const BackupSource> sources);

}  // namespace halvorn::app
