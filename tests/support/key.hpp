#pragma once
// The step of the end-to-end tests that drive the program a frame at a
// time: one event in, its frame out.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "harness/pty_harness.hpp"

namespace halvorn::testing {

// Sends the bytes of one event and waits for the frame that follows it; a
// fatal failure when none comes.
inline void key(PtyProcess& pty, std::string_view bytes) {
    const std::size_t before = pty.frames();
    pty.send(bytes);
    ASSERT_TRUE(pty.wait_for_frames(before + 1)) << "no frame after " << ::testing::PrintToString(std::string(bytes));
}

}  // namespace halvorn::testing
