// The working-directory guard over the simulated host: Windows paths of the
// host's tree in, the same paths out.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "ErrorOf.hpp"
#include "SimulatedHostGuard.hpp"
#include "WorkingDirectoryRestore.hpp"

using zelvor::common::current_directory;
using zelvor::common::WorkingDirectoryRestore;
using zelvor::testing::errorOf;
using zelvor::testing::SimulatedHostTest;

namespace {

class WindowsWorkingDirectory : public SimulatedHostTest {};

}  // namespace

// Compares what the host reports with what was asked: a trailing separator is dropped, letter case
// follows the host's tree, and a non-ASCII name survives conversion to UTF-16 and back.
TEST_F(WindowsWorkingDirectory, ChangesForItsLifetimeAndRestores) {
    host().files.directory("C:\\Zelvor\\Tools").directory("C:\\Users\\Zo\xc3\xab");
    const std::string before = current_directory();
    // With an empty path the guards would skip restoring, so the later comparisons could not hold.
    ASSERT_FALSE(before.empty());
    const struct {
        std::string asked;
        std::string current;
    } cases[] = {
        {"C:\\Zelvor\\", "C:\\Zelvor"},
        {"c:\\zelvor\\tools", "C:\\Zelvor\\Tools"},
        {"C:\\Users\\Zo\xc3\xab", "C:\\Users\\Zo\xc3\xab"},
    };
    for (const auto& c : cases) {
        {
            const WorkingDirectoryRestore inside(c.asked);
            EXPECT_EQ(c.current, current_directory()) << c.asked;
            {
                // A drive root keeps its separator. Leaving this scope must return to the outer
                // guard's directory, not to the starting one.
                const WorkingDirectoryRestore nested("C:\\");
                EXPECT_EQ("C:\\", current_directory());
            }
            EXPECT_EQ(c.current, current_directory()) << c.asked;
        }
        EXPECT_EQ(before, current_directory()) << c.asked;
    }
    const std::string error = errorOf([] { WorkingDirectoryRestore("C:\\Missing"); });
    // Position 0 means the error starts with this text; the number after it is left open.
    EXPECT_EQ(0u, error.find("Failed to change directory to: C:\\Missing. Last Error ")) << error;
    EXPECT_EQ(before, current_directory());
}
