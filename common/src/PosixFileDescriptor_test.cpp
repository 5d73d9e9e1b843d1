/*
 * Checks the descriptor guard against real descriptors from /dev/null, asking the kernel through
 * fcntl with F_GETFD whether a number is still open: -1 means closed. The cases follow a
 * descriptor from owner to owner and end with an open that fails.
 */
#include <fcntl.h>

#include <gtest/gtest.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

#include "PosixFileDescriptor.hpp"

using zelvor::common::PosixFileDescriptor;

TEST(PosixFileDescriptor, ClosesOwnedDescriptor) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GT(fd, 0);
    {
        PosixFileDescriptor owner(fd);
        EXPECT_EQ(fd, static_cast<int>(owner));
    }
    // Holds because nothing opens a file after the guard closed fd; a new open could be given the
    // same number.
    EXPECT_EQ(-1, ::fcntl(fd, F_GETFD));
}

TEST(PosixFileDescriptor, ZeroAndNegativeOwnNothing) {
    { PosixFileDescriptor zero(0); }
    { PosixFileDescriptor negative(-1); }
    EXPECT_NE(-1, ::fcntl(0, F_GETFD));
}

TEST(PosixFileDescriptor, OwnershipMovesWithTheGuard) {
    PosixFileDescriptor first = zelvor::common::open_descriptor("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(first.owns());
    const int fd = first;
    PosixFileDescriptor second(std::move(first));
    // A moved-from guard may still be read: the move took its number through release(), which left
    // -1.
    EXPECT_FALSE(first.owns());
    EXPECT_EQ(fd, static_cast<int>(second));

    PosixFileDescriptor third = zelvor::common::open_descriptor("/dev/null", O_RDONLY | O_CLOEXEC);
    const int replaced = third;
    third = std::move(second);
    EXPECT_EQ(fd, static_cast<int>(third));
    EXPECT_EQ(-1, ::fcntl(replaced, F_GETFD)) << "the guard's own descriptor is closed";
    EXPECT_NE(-1, ::fcntl(fd, F_GETFD));

    const int released = third.release();
    EXPECT_FALSE(third.owns());
    EXPECT_NE(-1, ::fcntl(released, F_GETFD));
    ::close(released);
}

TEST(PosixFileDescriptor, FailedOpenOwnsNothingAndKeepsTheError) {
    const PosixFileDescriptor missing =
        zelvor::common::open_descriptor("/nonexistent/dir/file", O_RDONLY | O_CLOEXEC);
    // Read before any other check, which could change errno.
    EXPECT_EQ(ENOENT, errno);
    EXPECT_FALSE(missing.owns());
    EXPECT_EQ(-1, static_cast<int>(missing));
}
