/*
 * Checks the texts that the two exception classes build, with the Windows calls answered by a
 * simulated host that also records them. Cases set up a last error or a system text, construct an
 * exception, and compare what() with the full expected string. The recorded calls then show how
 * the text was requested and whether its buffer was released.
 */
#include "WindowsErrorException.hpp"

#include <gtest/gtest.h>

#include "SimulatedHostGuard.hpp"

using zelvor::common::Exception;
using zelvor::common::WindowsErrorException;
using zelvor::common::WindowsLastErrorException;

class WindowsErrors : public zelvor::testing::SimulatedHostTest {};

TEST_F(WindowsErrors, TextsWithAndWithoutASystemText) {
    // Gives this code a system text, trailing space and line break included, which must come
    // through untrimmed.
    host().errors.text(0x80041010, "Invalid class \r\n");
    const struct {
        std::string message;
        DWORD code;
        std::string text;
    } cases[] = {
        {"Failed to open event log", 2,
         "Failed to open event log. Last Error Message: The system cannot find the file "
         "specified.\r\n"},
        {"Nothing wrong", 0,
         "Nothing wrong. Last Error Message: The operation completed successfully.\r\n"},
        {"WMI", 0x80041010, "WMI. Last Error Message: Invalid class \r\n"},
        // No system text: the unsigned number, never a negative one.
        {"Private", 0x80049999, "Private. Last Error Code: 2147785113"},
        {"", 0xE0000001, ". Last Error Code: 3758096385"},
        {"", 5, ". Last Error Message: Access is denied.\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, std::string(WindowsErrorException(c.message, c.code).what())) << c.code;
    }
    // Each system text was asked for as the platform documents, and let go.
    const auto calls = host().log.calls("FormatMessageA");
    // One look-up for each of the six cases. Two of them find no text and so have no buffer to
    // release, which leaves four LocalFree calls.
    ASSERT_EQ(6u, calls.size());
    // 4864 is 0x1300, the three flags combined: allocate the buffer, ignore inserts, take the text
    // from the system. Then come the code and the default user language.
    EXPECT_EQ((std::vector<std::string>{"4864", "2", "1024"}), calls[0].args);
    EXPECT_EQ(4u, host().log.count("LocalFree"));
}

TEST_F(WindowsErrors, LastErrorIsReadBeforeAnythingElse) {
    SetLastError(2);
    // The system text look-up itself fails (and sets the last error) afterwards.
    host().faults.fail("FormatMessageA", ERROR_NOT_ENOUGH_MEMORY);
    // The failing look-up sets a different last error, so the 2 in the text proves the code was
    // taken beforehand.
    const WindowsLastErrorException e("Failed to open event log");
    EXPECT_STREQ("Failed to open event log. Last Error Code: 2", e.what());
    EXPECT_EQ((std::vector<std::string>{"4864", "2", "1024"}),
              host().log.calls("FormatMessageA").at(0).args);
}

TEST_F(WindowsErrors, CaughtAsTheSystemsOwnException) {
    SetLastError(5);
    try {
        // Thrown as the derived type and caught as the base: callers that know Exception alone
        // still get the full text.
        throw WindowsLastErrorException("Failed to read file attributes");
    } catch (const Exception& e) {
        EXPECT_STREQ("Failed to read file attributes. Last Error Message: Access is denied.\r\n",
                     e.what());
    }
    // A thrown exception may be copied, and the copy must keep the text.
    const WindowsErrorException original("copied", 2);
    const WindowsErrorException copy(original);
    EXPECT_STREQ(original.what(), copy.what());
}
