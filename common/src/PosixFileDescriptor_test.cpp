#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "PosixFileDescriptor.hpp"

using zelvor::common::PosixFileDescriptor;

TEST(PosixFileDescriptor, ClosesOwnedDescriptor) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GT(fd, 0);
    {
        PosixFileDescriptor owner(fd);
        EXPECT_EQ(fd, static_cast<int>(owner));
    }
    EXPECT_EQ(-1, ::fcntl(fd, F_GETFD));
}

TEST(PosixFileDescriptor, ZeroAndNegativeOwnNothing) {
    { PosixFileDescriptor zero(0); }
    { PosixFileDescriptor negative(-1); }
    EXPECT_NE(-1, ::fcntl(0, F_GETFD));
}
