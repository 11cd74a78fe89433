#pragma once
#include <string>

namespace halvorn::app {

// A path exists when a status query on it succeeds, following symbolic links.
// Every failure (missing, dangling link, no search permission, ...) is absence.
bool path_exists(const std::string& path);

}  // namespace halvorn::app
