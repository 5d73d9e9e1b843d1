/*
 * Checks the exact text that the exception types give through what(), the error number kept beside
 * it, and that a command-line exception can be caught as the common base.
 */
#include <gtest/gtest.h>

#include "CommandLineExceptions.hpp"
#include "Exception.hpp"

using namespace zelvor::common;

TEST(Exception, KeepsMessageIncludingEmpty) {
    EXPECT_STREQ("", Exception("").what());
    EXPECT_STREQ("boom", Exception("boom").what());
    try {
        throw Exception("caught as std");
    } catch (const std::exception& e) {
        // Caught by reference, so the virtual what() still reaches the derived text.
        EXPECT_STREQ("caught as std", e.what());
    }
}

TEST(Exception, ErrNoMessageEndsWithNumber) {
    EXPECT_STREQ("x. Last Error: -1", ErrNoException(-1, "x").what());
    // An empty message still gets the separator, so the text starts with the full stop.
    EXPECT_STREQ(". Last Error: 0", ErrNoException(0, "").what());
    EXPECT_EQ(2, ErrNoException(2, "x").errorNumber());
    EXPECT_STREQ("Failed to query child. Last Error: 2",
                 ErrNoException(2, "Failed to query child").what());
}

TEST(Exception, CommandLineExceptionsAreExceptions) {
    EXPECT_STREQ("Help requested", UsageException("Help requested").what());
    EXPECT_STREQ("", VersionRequested().what());
    EXPECT_THROW(throw VersionRequested(), Exception);
}
