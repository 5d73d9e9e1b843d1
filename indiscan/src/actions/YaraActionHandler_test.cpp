// The scanner's output as the YARA action reads it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "actions/YaraActionHandler.hpp"

using zelvor::indiscan::action::YaraActionHandler;

namespace {

typedef std::map<std::string, std::vector<std::string>> Found;

// Copies the shared target lists into plain vectors, so that EXPECT_EQ compares their contents and
// not pointers. The map sorts by rule name, which leaves the order of rules out of the comparison,
// while the vectors keep the order and repeats of the targets.
Found parsed(const std::string& output) {
    std::istringstream in(output);
    const YaraActionHandler::ScanResults::Ptr results = YaraActionHandler::parseResults(in);
    Found found;
    for (const auto& rule : *results) {
        found[rule.first] = std::vector<std::string>(rule.second->begin(), rule.second->end());
    }
    return found;
}

TEST(YaraActionParseResults, Lines) {
    const struct {
        const char* what;
        // Not a char pointer, because the NUL row has to give its length: it is 7 bytes long, and
        // a pointer would end it after the 4 bytes of "r /a".
        std::string output;
        Found expected;
    } cases[] = {
        {"nothing", "", {}},
        {"one hit", "r /a\n", {{"r", {"/a"}}}},
        {"no line feed after the last", "r /a\nr /b", {{"r", {"/a", "/b"}}}},
        {"split at the first blank", "r /a b  c\n", {{"r", {"/a b  c"}}}},
        {"only the line end goes", "r /a \nr  /b\t\n", {{"r", {"/a ", " /b\t"}}}},
        {"a carriage return before the line feed ends it too", "r /a \r\n", {{"r", {"/a "}}}},
        {"no rule name before the blank", "  r /a\n r /b\n", {}},
        {"no target after it", "r \nr \r\n", {}},
        {"repeats kept", "r /a\nr /a\n", {{"r", {"/a", "/a"}}}},
        {"rules apart, each in order",
         "r1 /x\nr2 /y\nr1 /z\n",
         {{"r1", {"/x", "/z"}}, {"r2", {"/y"}}}},
        {"no blank: skipped", "lonely\nr /a\n", {{"r", {"/a"}}}},
        {"empty and blank lines skipped", "\n   \n\t\nr /a\n", {{"r", {"/a"}}}},
        {"a tab is no blank", "r\t/a\n", {}},
        {"an inner carriage return stays", "r /a\rb\n", {{"r", {"/a\rb"}}}},
        {"an odd target", "r /t $x \"q\" 'y'\n", {{"r", {"/t $x \"q\" 'y'"}}}},
        {"a NUL is a byte like another",
         std::string("r /a\0b\n", 7),
         {{"r", {std::string("/a\0b", 4)}}}},
    };
    // A failed EXPECT_EQ does not stop the loop, so the trace is what tells which row a failure
    // belongs to.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, parsed(c.output));
    }
}

}  // namespace
