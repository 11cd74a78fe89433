#include "backup/owned_fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace halvorn::backup {
namespace {

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Every way an owner goes or hands on its descriptor: the descriptor is
// closed when its last owner goes or takes another, and never before.
TEST(OwnedFd, ClosesEachDescriptorOnceWhenItsLastOwnerGoes) {
    const int a = open_null();
    const int b = open_null();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    {
        OwnedFd first(a);
        OwnedFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        OwnedFd third(b);
        third = std::move(second);
        EXPECT_FALSE(is_open(b)) << "the descriptor it held before";
        EXPECT_TRUE(is_open(a));
        EXPECT_EQ(third.get(), a);
    }
    EXPECT_FALSE(is_open(a));

    const int c = OwnedFd(open_null()).release();
    ASSERT_GE(c, 0);
    EXPECT_TRUE(is_open(c)) << "released, yet closed";
    OwnedFd(c).reset();
    EXPECT_FALSE(is_open(c));
}

// A close that fails (here: of a number no longer open) leaves errno as the
// call before it left it.
TEST(OwnedFd, ItsCloseKeepsErrno) {
    const int closed = open_null();
    ASSERT_GE(closed, 0);
    ::close(closed);
    errno = EACCES;
    { const OwnedFd stale(closed); }
    EXPECT_EQ(errno, EACCES);
}

}  // namespace
}  // namespace halvorn::backup
