/*
 * Checks the directory look-up from outside, by running a probe program below a temporary tool
 * root and comparing what it prints. Standard output carries one line per "ask", while the
 * look-up's log message on standard error shows how often the search really ran. Which tests are
 * built depends on ZELVOR_TEST_SEAMS.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "ProgramRunner.hpp"
#include "TempDir.hpp"

using zelvor::testing::builtProgram;
using zelvor::testing::ProgramOptions;
using zelvor::testing::runProgram;
using zelvor::testing::TempDir;

// The look-up runs once per process, so each case runs in a probe program of
// its own, with the fixed path under a tool root of the test's.
namespace {

size_t occurrences(const std::string& text, const std::string& piece) {
    size_t n = 0;
    // Restarting one past each hit counts overlapping matches too: "aa" occurs twice in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

zelvor::testing::ProgramResult probe(const std::vector<std::string>& actions,
                                     const std::string& toolRoot) {
    ProgramOptions options;
    options.env["ZELVOR_TEST_TOOL_ROOT"] = toolRoot;
    std::vector<std::string> argv{builtProgram("client_dir_probe")};
    argv.insert(argv.end(), actions.begin(), actions.end());
    return runProgram(argv, options);
}

}  // namespace

#if !defined(ZELVOR_TEST_SEAMS)

TEST(MacInstallationDirectory, ShippedBuildsIgnoreTheToolRoot) {
    TempDir root;
    boost::filesystem::create_directories(root / "Library/Zelvor/ZelvorClient");
    // The real machine decides the expected answer here, since the directory made under the
    // temporary root must have no effect.
    const std::string answer = boost::filesystem::exists("/Library/Zelvor/ZelvorClient/")
                                   ? "dir=/Library/Zelvor/ZelvorClient/\n"
                                   : "none\n";
    EXPECT_EQ(answer, probe({"ask"}, root.str()).out);
}

#else

TEST(MacInstallationDirectory, IsTheFixedPathWhenItExists) {
    TempDir root;
    boost::filesystem::create_directories(root / "Library/Zelvor/ZelvorClient");
    // Two questions in one process must give two equal answers but a single log message, which
    // tells a cached answer from a repeated search.
    const auto r = probe({"ask", "ask"}, root.str());
    ASSERT_EQ(0, r.exitStatus) << r.err;
    const std::string answer = "dir=" + root.str() + "/Library/Zelvor/ZelvorClient/\n";
    EXPECT_EQ(answer + answer, r.out);
    EXPECT_EQ(1u, occurrences(r.err, "Attempting to determine client directory")) << r.err;
}

TEST(MacInstallationDirectory, StaysAbsentForTheRunEvenWhenCreatedLater) {
    TempDir root;
    // The directory appears between the two questions, so a second "none" can come only from the
    // remembered absence.
    const auto r =
        probe({"ask", "mkdir", (root / "Library/Zelvor/ZelvorClient").string(), "ask"}, root.str());
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("none\nnone\n", r.out);
    EXPECT_EQ(1u, occurrences(r.err, "Attempting to determine client directory")) << r.err;
}

#endif
