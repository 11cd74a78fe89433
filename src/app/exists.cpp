#include "app/exists.hpp"

#include <sys/stat.h>

namespace halvorn::app {

bool path_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<bool> existence_marks(std::span<const BackupSource> sources) {
    std::vector<bool> marks;
    marks.reserve(sources.size());
    for (const BackupSource& source : sources) marks.push_back(path_exists(source.source_path));
    return marks;
}

}  // namespace halvorn::app
