#pragma once
// Files the tests read back and the scripts they make runnable, written once
// for every test binary that needs them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace halvorn::testing {

// The whole content of `path`, byte for byte; nullopt when it cannot be
// opened, so that a missing file and an empty one stay apart.
inline std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Lets everyone run the script at `path`; a fatal failure when it cannot.
inline void make_executable(const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path; }

}  // namespace halvorn::testing
