// An exception that nothing catches ends the program as an internal fault:
// status 101 and a report that names it, never an abort.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "term/restore.hpp"

namespace {

// gtest catches what a death test's statement throws; a noexcept frame on the
// way makes it escape to std::terminate, as one escaping main would.
void escape(const std::function<void()>& thrower) noexcept {
    halvorn::term::fault_on_terminate();
    thrower();
}

TEST(FaultOnTerminate, UncaughtExceptionsBecomeTheFaultReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(escape([] { throw std::bad_alloc(); }), ::testing::ExitedWithCode(101),
                "^halvorn: internal fault\nout of memory\n$");
    EXPECT_EXIT(escape([] { throw std::length_error("no frame for 9x9"); }), ::testing::ExitedWithCode(101),
                "^halvorn: internal fault\nno frame for 9x9\n$");
    EXPECT_EXIT(escape([] { throw 42; }), ::testing::ExitedWithCode(101),
                "^halvorn: internal fault\nan exception of unknown type\n$");
}

}  // namespace
