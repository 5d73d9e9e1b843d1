/*
 * Runs rule compilation and scanning against the real YARA library, with rule files and samples
 * written to a temporary directory. Most tests go through two fixture helpers: scanBytes compiles
 * rules, scans a sample and returns the result lines, while compileErrorLines returns the
 * diagnostics of rules that must fail. Results arrive through a LineSink, which either collects
 * the lines or throws. The remaining tests call compileRuleFile directly to check includes, kept
 * warnings, unreadable rule files and a failing sink.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "FifoReader.hpp"
#include "PosixFileDescriptor.hpp"
#include "RuleScanner.hpp"
#include "TempDir.hpp"
#include "YaraRules.hpp"

using zelvor::common::PosixFileDescriptor;
using zelvor::indiscan::yarascanner::CompiledRules;
using zelvor::indiscan::yarascanner::compileRuleFile;
using zelvor::indiscan::yarascanner::escapeLineBreaks;
using zelvor::indiscan::yarascanner::LineSink;
using zelvor::indiscan::yarascanner::RuleCompileError;
using zelvor::indiscan::yarascanner::RuleScanner;
using zelvor::indiscan::yarascanner::YaraLibrary;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;
namespace fs = boost::filesystem;

namespace {

class CollectingSink : public LineSink {
public:
    void writeLine(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

// Acts like an output that has run out of space: the first result line already throws.
class FailingSink : public LineSink {
public:
    void writeLine(const std::string&) override {
        throw zelvor::common::Exception("Could not write a result line: No space left on device");
    }
};

class YaraRulesTest : public ::testing::Test {
protected:
    // The lines a scan of `bytes` (a file named `name`) with `rules` gives.
    std::vector<std::string> scanBytes(const std::string& rules, const std::string& bytes,
                                       bool fastMode, const std::string& name = "sample") {
        // Both files are rewritten on each call, so a test may call this repeatedly in one
        // directory. The sample is always stored as "sample"; `name` only changes what the result
        // lines say, which allows names with line breaks.
        writeFile(_dir / "rules.yar", rules);
        writeFile(_dir / "sample", bytes);
        const CompiledRules compiled = compileRuleFile((_dir / "rules.yar").string());
        CollectingSink sink;
        RuleScanner scanner(compiled.rules.get(), fastMode, sink);
        PosixFileDescriptor file(::open((_dir / "sample").c_str(), O_RDONLY | O_CLOEXEC));
        scanner.scanDescriptor(file, name);
        // Without this, a sample that was skipped would look the same as one that matched no rule.
        EXPECT_TRUE(scanner.skipped().empty());
        return sink.lines;
    }

    std::vector<std::string> compileErrorLines(const std::string& rules) {
        writeFile(_dir / "rules.yar", rules);
        try {
            compileRuleFile((_dir / "rules.yar").string());
        } catch (const RuleCompileError& e) {
            // The exception text must be the first of the lines, which callers rely on when they
            // show only what().
            EXPECT_EQ(e.lines().front(), std::string(e.what()));
            return e.lines();
        }
        // ADD_FAILURE does not stop the test, so callers get an empty vector and must check its
        // size before indexing.
        ADD_FAILURE() << "compiled: " << rules;
        return {};
    }

    // A fixture member is built before the test body runs and destroyed after the body's locals
    // are gone, so the library outlives the compiled rules and scanners made there.
    YaraLibrary _library;
    TempDir _dir;
};

// `bytes` is a std::string because samples may contain NULs; such cases pass an explicit length,
// as a plain literal would be cut at the first NUL.
struct ScanCase {
    const char* what;
    std::string rules;
    std::string bytes;
    std::vector<std::string> lines;
};

TEST_F(YaraRulesTest, RulesOverFileBytesGiveTheirLinesInRuleOrder) {
    const std::string text = "rule text_hit { strings: $a = \"needle\" condition: $a }\n";
    // The jump accepts one to three bytes between 00 and FF. The sample with 01 02 there matches;
    // the one with 01 02 03 04 has four and must not.
    const std::string hex =
        "rule hex_hit { strings: $h = { 4D 5A ?? 00 [1-3] FF } condition: $h }\n";
    // Exactly three digits are needed before the @, so user123 matches and user12 does not.
    const std::string regex =
        "rule regex_hit { strings: $r = /user[0-9]{3}@example\\.com/ condition: $r }\n";
    // Expected lines follow the order of the rules in the source: alphabetical order would put
    // regex_hit before second_by_name in the last case. For the global rule, "abc" has 3 bytes and
    // fails filesize > 5, which silences every_file too, while the 7 bytes of "abcdefg" let both
    // print.
    const std::vector<ScanCase> cases{
        {"text", text, "hay needle hay", {"text_hit sample\n"}},
        {"text missing", text, "hay needel hay", {}},
        {"text at the very end", text, "needle", {"text_hit sample\n"}},
        {"nocase",
         "rule nc { strings: $a = \"NeEdLe\" nocase condition: $a }",
         "xNEEDLEx",
         {"nc sample\n"}},
        {"wide",
         "rule w { strings: $a = \"abc\" wide condition: $a }",
         std::string("a\0b\0c\0", 6),
         {"w sample\n"}},
        {"hex with wildcard and jump",
         hex,
         std::string("..MZ\x90\x00\x01\x02\xff..", 11),
         {"hex_hit sample\n"}},
        {"hex jump too long", hex, std::string("MZ\x90\x00\x01\x02\x03\x04\xff", 9), {}},
        {"regex", regex, "mail: user123@example.com;", {"regex_hit sample\n"}},
        {"regex missing", regex, "mail: user12@example.com;", {}},
        {"bytes with NULs",
         "rule nul { strings: $a = { 00 00 01 } condition: $a }",
         std::string("\x05\x00\x00\x01\x05", 5),
         {"nul sample\n"}},
        {"empty file", "rule empty { condition: filesize == 0 }", "", {"empty sample\n"}},
        {"private rule is not printed, its user is",
         "private rule p { strings: $a = \"x1\" condition: $a }\nrule uses { condition: p }",
         "ax1b",
         {"uses sample\n"}},
        {"global rule that fails hides the others",
         "global rule big { condition: filesize > 5 }\nrule every_file { condition: true }",
         "abc",
         {}},
        {"global rule that holds",
         "global rule big { condition: filesize > 5 }\nrule every_file { condition: true }",
         "abcdefg",
         {"big sample\n", "every_file sample\n"}},
        {"several rules, in rule order",
         "rule second_by_name { condition: true }\n" + text + regex,
         "needle user999@example.com",
         {"second_by_name sample\n", "text_hit sample\n", "regex_hit sample\n"}},
    };
    // Fast mode must not change the result lines, so each case is held to the same expectation in
    // both modes.
    for (const ScanCase& c : cases) {
        for (const bool fast : {true, false}) {
            EXPECT_EQ(scanBytes(c.rules, c.bytes, fast), c.lines)
                << c.what << (fast ? " (fast)" : " (not fast)");
        }
    }
}

TEST_F(YaraRulesTest, LineBreaksInNamesCannotStartALine) {
    EXPECT_EQ(escapeLineBreaks("a\nb\r\nc"), "a%0Ab%0D%0Ac");
    EXPECT_EQ(escapeLineBreaks("plain name with blanks"), "plain name with blanks");
    // The only newline left is the one that ends the line; the slash in the name stays as it is.
    EXPECT_EQ(scanBytes("rule every_file { condition: true }", "x", true, "dir/line\nfeed\rname"),
              std::vector<std::string>{"every_file dir/line%0Afeed%0Dname\n"});
}

TEST_F(YaraRulesTest, ErrorsComeBeforeWarnings) {
    // The first rule only warns (a one-byte string slows scanning), the second fails.
    const std::vector<std::string> lines = compileErrorLines(
        "rule slow { strings: $a = \"a\" condition: $a }\n"
        "rule broken { condition: no_such_thing }\n");
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(lines[0].rfind("error: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("rules.yar(2): "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("no_such_thing"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("warning: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("rules.yar(1): "), std::string::npos) << lines[1];
}

TEST_F(YaraRulesTest, SourceThatDoesNotCompileNamesWhy) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"rule { condition: true }", "syntax error"},
        {"rule a { strings: $a = \"x\" condition: $b }", "$b"},
        {"rule a { condition: true }\nrule a { condition: true }", "duplicated identifier"},
        {"include \"missing.yar\"\nrule a { condition: true }", "missing.yar"},
    };
    // Only a fragment of each message is compared, so the library's remaining wording is left
    // open.
    for (const auto& c : cases) {
        const std::vector<std::string> lines = compileErrorLines(c.first);
        ASSERT_FALSE(lines.empty()) << c.first;
        EXPECT_EQ(lines[0].rfind("error: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.second), std::string::npos) << lines[0];
    }
}

TEST_F(YaraRulesTest, WarningsOfRulesThatCompileAreKept) {
    writeFile(_dir / "rules.yar", "rule slow { strings: $a = \"a\" condition: $a }\n");
    const CompiledRules compiled = compileRuleFile((_dir / "rules.yar").string());
    // Compiling succeeds here, so the warning has to come back with the rules instead of in an
    // exception.
    ASSERT_EQ(compiled.warnings.size(), 1u);
    EXPECT_EQ(compiled.warnings[0].rfind("warning: ", 0), 0u) << compiled.warnings[0];
}

TEST_F(YaraRulesTest, IncludesAreReadBesideTheIncludingFile) {
    fs::create_directories(_dir / "rules" / "more");
    writeFile(_dir / "rules" / "top.yar", "include \"more/extra.yar\"\n");
    writeFile(_dir / "rules" / "more" / "extra.yar",
              "rule included { strings: $a = \"INCLUDED_MARK\" condition: $a }\n");
    writeFile(_dir / "sample", "..INCLUDED_MARK..");
    // Not the rules' directory: includes must not depend on where the scanner runs.
    ASSERT_NE(fs::current_path(), _dir / "rules");
    const CompiledRules compiled = compileRuleFile((_dir / "rules" / "top.yar").string());
    CollectingSink sink;
    RuleScanner scanner(compiled.rules.get(), true, sink);
    PosixFileDescriptor file(::open((_dir / "sample").c_str(), O_RDONLY | O_CLOEXEC));
    scanner.scanDescriptor(file, "sample");
    // The mark is found only if "more/extra.yar" was resolved from the directory of top.yar.
    EXPECT_EQ(sink.lines, std::vector<std::string>{"included sample\n"});
}

TEST_F(YaraRulesTest, UnreadableRuleFilesAreErrorsNotHangs) {
    try {
        compileRuleFile((_dir / "absent.yar").string());
        FAIL() << "an absent rule file compiled";
    } catch (const RuleCompileError&) {
        // RuleCompileError derives from common::Exception, so its handler must come first or the
        // general one would catch it.
        FAIL() << "an absent rule file is no compile error";
    } catch (const zelvor::common::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Could not read rule file '" +
                                             (_dir / "absent.yar").string() +
                                             "': No such file or directory");
    }
    const fs::path fifo = _dir / "rules.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    // Opening a FIFO for reading normally blocks until a writer appears. None does here, so the
    // compile has to return by itself; the message is kept in `error` and compared afterwards.
    EXPECT_TRUE(zelvor::testing::endsWithoutAWriter(fifo, [&] {
        try {
            compileRuleFile(fifo.string());
        } catch (const zelvor::common::Exception& e) {
            error = e.what();
        }
    }));
    EXPECT_EQ(error, "Could not read rule file '" + fifo.string() + "': not a regular file");
}

TEST_F(YaraRulesTest, AFailedResultWriteEndsTheScanWithThatError) {
    writeFile(_dir / "rules.yar", "rule every_file { condition: true }");
    writeFile(_dir / "sample", "x");
    const CompiledRules compiled = compileRuleFile((_dir / "rules.yar").string());
    FailingSink sink;
    RuleScanner scanner(compiled.rules.get(), true, sink);
    PosixFileDescriptor file(::open((_dir / "sample").c_str(), O_RDONLY | O_CLOEXEC));
    // The rules are compiled outside this check, so the exception can only come from the scan.
    EXPECT_THROW(scanner.scanDescriptor(file, "sample"), zelvor::common::Exception);
}

}  // namespace
