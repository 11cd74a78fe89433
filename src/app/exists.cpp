/*
 * Probes each source's path with stat, in row order, and packs the answers into ExistenceMarks; at
 * most capacity sources are probed, so no mark is lost to a full set.
 */
#include "app/exists.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace halvorn::app {

bool path_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

ExistenceMarks existence_marks(std::span<const BackupSource> sources) {
    ExistenceMarks marks;
    for (const BackupSource& source : sources.first(std::min(sources.size(), ExistenceMarks::capacity)))
        marks.push_back(path_exists(source.source_path));
    return marks;
}

}  // namespace halvorn::app
