#pragma once
// What the end-to-end tests of a backup run check once it has ended.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "harness/pty_harness.hpp"

namespace halvorn::testing {

// Whether a staging folder is left in `home`'s Backups.
inline bool staging_left(const std::string& home) {
    for (const auto& entry : std::filesystem::directory_iterator(home + "/Backups"))
        if (entry.path().filename().string().starts_with("temp_backup_")) return true;
    return false;
}

// `q` ends the program with status 0.
inline void quit(PtyProcess& pty) {
    pty.send("q");
    const int status = pty.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace halvorn::testing
