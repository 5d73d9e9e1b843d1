/*
 * Calls the command-line parser directly with literal argument lists, without starting the
 * scanner. One test reads back the fields of accepted command lines. The other walks a table of
 * rejected ones and compares the whole exception text, so rewording a message in the parser means
 * changing the table too.
 */
#include <gtest/gtest.h>

#include "CommandLineExceptions.hpp"
#include "ScannerOptions.hpp"

using zelvor::indiscan::yarascanner::parseScannerOptions;
using zelvor::indiscan::yarascanner::ScanMode;
using zelvor::indiscan::yarascanner::ScannerOptions;

namespace {

// The command lines the sensor and the actions build, with paths holding
// blanks and quotes as the shell hands them over.
TEST(ScannerOptionsTest, TheThreeCommandFormsAreRead) {
    ScannerOptions tree = parseScannerOptions({"-f", "-r", "/tmp/r 1.yar", "/data/it's \"here\""});
    EXPECT_TRUE(tree.fastMode);
    EXPECT_EQ(tree.mode, ScanMode::Tree);
    EXPECT_EQ(tree.ruleFile, "/tmp/r 1.yar");
    EXPECT_EQ(tree.target, "/data/it's \"here\"");

    ScannerOptions processes = parseScannerOptions({"-f", "-P", "rules.yar"});
    EXPECT_EQ(processes.mode, ScanMode::Processes);
    EXPECT_EQ(processes.ruleFile, "rules.yar");
    EXPECT_TRUE(processes.target.empty());

    // The argument right after -M is the manifest and the rule file follows it, so
    // "/tmp/yara1.tmp" must not end up in ruleFile.
    ScannerOptions manifest =
        parseScannerOptions({"-f", "-M", "/tmp/yara1.tmp", "top.vantro.yara"});
    EXPECT_EQ(manifest.mode, ScanMode::Manifest);
    EXPECT_EQ(manifest.manifest, "/tmp/yara1.tmp");
    EXPECT_EQ(manifest.ruleFile, "top.vantro.yara");

    EXPECT_FALSE(parseScannerOptions({"-r", "r", "t"}).fastMode);
}

TEST(ScannerOptionsTest, BadCommandLinesNameWhatIsWrong) {
    // Each entry pairs the arguments with the exact message. Where several things are missing, the
    // entry also fixes which is reported: {"-f", "-M"} lacks a rule file as well, yet the manifest
    // is named.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, "One of -r, -P and -M is needed"},
        {{"-f", "rules.yar", "target"}, "One of -r, -P and -M is needed"},
        {{"-f", "-r"}, "No rule file given"},
        {{"-f", "-r", "rules.yar"}, "No target given"},
        {{"-f", "-r", "rules.yar", "a", "b"}, "Unexpected argument: b"},
        {{"-f", "-P", "rules.yar", "target"}, "Unexpected argument: target"},
        {{"-f", "-M"}, "-M needs a manifest"},
        {{"-f", "-M", "", "rules.yar"}, "-M needs a manifest"},
        {{"-f", "-M", "m", "-M", "n", "rules.yar"}, "Only one of -r, -P and -M may be given"},
        {{"-f", "-M", "m"}, "No rule file given"},
        {{"-r", "-P", "rules.yar"}, "Only one of -r, -P and -M may be given"},
        {{"-f", "-x", "-r", "rules.yar", "t"}, "Unknown option: -x"},
        {{"-fr", "rules.yar", "t"}, "Unknown option: -fr"},
        {{"-r", "", "t"}, "Empty file argument"},
    };
    for (const auto& c : cases) {
        try {
            parseScannerOptions(c.first);
            // Reached only when nothing was thrown. ADD_FAILURE does not end the test, so the
            // remaining entries still run.
            ADD_FAILURE() << "accepted: " << c.second;
        } catch (const zelvor::common::UsageException& e) {
            EXPECT_EQ(std::string(e.what()), c.second);
        }
    }
}

}  // namespace
