/*
 * Checks the look-up and its once-per-process cache through a probe program, whose output gives
 * the answers and whose error stream gives the number of searches. The probe helper sets or clears
 * ZELVOR_TEST_CLIENT_DIR, which builds with test seams obey and other builds must ignore.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "ProgramRunner.hpp"
#include "TempDir.hpp"

using zelvor::testing::builtProgram;
using zelvor::testing::ProgramOptions;
using zelvor::testing::runProgram;
using zelvor::testing::TempDir;

// The lookup runs once per process, so each case runs in a probe program of its own.
namespace {

// Must match the text logged by maybeCheckInstallDir, as the tests count searches by it.
const char* kLookupMessage = "Attempting to determine client directory";

size_t occurrences(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// An empty clientDir removes the variable from the probe's environment, so a value inherited from
// the caller cannot alter the result.
zelvor::testing::ProgramResult probe(const std::vector<std::string>& actions,
                                     const std::string& clientDir) {
    ProgramOptions options;
    if (clientDir.empty()) {
        options.unsetEnv.push_back("ZELVOR_TEST_CLIENT_DIR");
    } else {
        options.env["ZELVOR_TEST_CLIENT_DIR"] = clientDir;
    }
    std::vector<std::string> argv{builtProgram("client_dir_probe")};
    argv.insert(argv.end(), actions.begin(), actions.end());
    return runProgram(argv, options);
}

}  // namespace

TEST(ZelvorClient, FixedDirectoryWhenNoReplacementIsGiven) {
    const auto r = probe({"ask", "ask"}, "");
    ASSERT_EQ(0, r.exitStatus) << r.err;
    // The answer follows from whether the built-in directory exists on the machine running the
    // test, so the test holds with or without an installed agent.
    const std::string answer = boost::filesystem::exists(ZELVOR_CLIENT_DIR)
                                   ? std::string("dir=") + ZELVOR_CLIENT_DIR + "\n"
                                   : std::string("none\n");
    EXPECT_EQ(answer + answer, r.out);
    EXPECT_EQ(1u, occurrences(r.err, kLookupMessage)) << r.err;
}

#if !defined(ZELVOR_TEST_SEAMS)

TEST(ZelvorClient, ShippedBuildsIgnoreTheReplacement) {
    TempDir dir;
    const std::string answer = boost::filesystem::exists(ZELVOR_CLIENT_DIR)
                                   ? std::string("dir=") + ZELVOR_CLIENT_DIR + "\n"
                                   : std::string("none\n");
    // The temporary directory exists, so a build that obeyed the variable would print its path
    // instead of the expected answer.
    EXPECT_EQ(answer, probe({"ask"}, dir.str()).out);
}

#endif

#if defined(ZELVOR_TEST_SEAMS)

TEST(ZelvorClient, PresentDirectoryIsFoundOnceWithItsTrailingSlash) {
    TempDir dir;
    // The slash is part of the value handed over, and the expected output has it as well: the path
    // must come back unnormalized.
    const std::string client = (dir / "ZelvorClient").string() + "/";
    boost::filesystem::create_directory(client);
    const auto r = probe({"ask", "ask"}, client);
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("dir=" + client + "\ndir=" + client + "\n", r.out);
    EXPECT_EQ(1u, occurrences(r.err, kLookupMessage)) << r.err;
}

TEST(ZelvorClient, AbsentDirectoryStaysAbsentForTheProcess) {
    TempDir dir;
    const std::string client = (dir / "ZelvorClient").string() + "/";
    // The probe creates the directory itself, after its first question has already stored the
    // absence.
    const auto r = probe({"ask", "mkdir", client, "ask"}, client);
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("none\nnone\n", r.out);
    EXPECT_EQ(1u, occurrences(r.err, kLookupMessage)) << r.err;
    // A new process finds it.
    EXPECT_EQ("dir=" + client + "\n", probe({"ask"}, client).out);
}

TEST(ZelvorClient, AnyKindOfObjectCounts) {
    TempDir dir;
    zelvor::testing::writeFile(dir / "file", "");
    // The look-up asks just whether something exists at the path, so a plain empty file is
    // reported like a directory.
    EXPECT_EQ("dir=" + (dir / "file").string() + "\n", probe({"ask"}, (dir / "file").string()).out);
}

#endif
