#include "app/exists.hpp"

#include <sys/stat.h>

namespace halvorn::app {

bool path_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace halvorn::app
