/*
 * Checks the command line reader from the bottom up: word splitting, then quote stripping and
 * variable expansion, then whole lines passed to interpret_command_line. Two lookup functions
 * stand in for the environment, one that knows no names and one with a small fixed set. The
 * whole-line tests compare the parsed fields and check first that no error was reported, since an
 * error return leaves the program and arguments unfilled.
 */
#include "Interpreter.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace zelvor::platform::sim;

namespace {

// With this lookup every %NAME% stays as written, so a test sees only the effects of quotes and
// operators.
bool noVariables(const std::string&, std::string&) {
    return false;
}

// The return value, not the text, says whether a name is known: EMPTY returns true with an empty
// value and so expands to nothing.
bool someVariables(const std::string& name, std::string& value) {
    static const std::map<std::string, std::string> values = {{"TEMP", "C:\\Temp"}, {"EMPTY", ""}};
    const auto it = values.find(name);
    if (it == values.end())
        return false;
    value = it->second;
    return true;
}

}  // namespace

// The rows with backslashes show both sides of the rule: a\\b keeps its two because no quote
// follows, while "a\\" gives a single one and closes the group.
TEST(SimulatedInterpreter, SplitsWordsWithTheRuntimeRules) {
    const struct {
        std::string line;
        std::vector<std::string> words;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog   a\tb  ", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\x.exe\" \"a b\" c", {"C:\\Program Files\\x.exe", "a b", "c"}},
        {"p a\\\\b \\\"q\\\"", {"p", "a\\\\b", "\"q\""}},
        {"p \"a\\\\\" b", {"p", "a\\", "b"}},
        {"p \"say \"\"hi\"\"\"", {"p", "say \"hi\""}},
        {"p \"\"", {"p", ""}},
        {"C:\\dir\\p.exe x", {"C:\\dir\\p.exe", "x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.words, split_command_line(c.line)) << c.line;
    }
}

TEST(SimulatedInterpreter, StripsTheFirstAndLastQuoteAndExpandsKnownVariables) {
    // The last quote is removed although a blank follows it, and that blank stays in the result.
    EXPECT_EQ("a \"b\" c ", strip_outer_quotes("\"a \"b\" c\" "));
    EXPECT_EQ("plain", strip_outer_quotes("  plain"));
    // After %UNKNOWN% fails, its closing % is tried as an opening one with the name " 100", which
    // is unknown as well. The last % has no partner, so the remainder is copied unchanged.
    EXPECT_EQ("C:\\Temp\\x %UNKNOWN% 100% ",
              expand_variables("%TEMP%\\x %UNKNOWN% 100% ", someVariables));
    EXPECT_EQ("[]", expand_variables("[%EMPTY%]", someVariables));
    // The name between the two signs is empty, so the lookup is not asked.
    EXPECT_EQ("%%", expand_variables("%%", someVariables));
}

TEST(SimulatedInterpreter, TakesRedirectionsOutOfTheInterpreterLine) {
    // Stripping the outer pair first is what makes the quote before a an opening one; the >
    // between a and b is then quoted text. The ">" after b has a quote before it, not a digit, and
    // so means stream 1.
    const InterpretedCommand c = interpret_command_line(
        "cmd /c \"prog -x \"a > b\">\"C:\\out file.txt\" 2> \"C:\\err.txt\" \"", noVariables);
    ASSERT_TRUE(c.error.empty()) << c.error;
    EXPECT_TRUE(c.viaInterpreter);
    EXPECT_EQ("prog", c.program);
    EXPECT_EQ((std::vector<std::string>{"-x", "a > b"}), c.arguments);
    ASSERT_EQ(2u, c.redirections.size());
    EXPECT_EQ(1, c.redirections[0].stream);
    EXPECT_EQ("C:\\out file.txt", c.redirections[0].target);
    EXPECT_EQ(2, c.redirections[1].stream);
    EXPECT_EQ("C:\\err.txt", c.redirections[1].target);

    // The upper-case /C is accepted because the switch is folded before it is compared. The
    // argument x stands after two redirections and must survive their removal.
    const InterpretedCommand d =
        interpret_command_line("cmd /C prog >NUL 2>&1 x>>log", noVariables);
    ASSERT_TRUE(d.error.empty()) << d.error;
    ASSERT_EQ(3u, d.redirections.size());
    EXPECT_EQ("NUL", d.redirections[0].target);
    EXPECT_EQ(-1, d.redirections[0].duplicateOf);
    EXPECT_EQ(2, d.redirections[1].stream);
    EXPECT_EQ(1, d.redirections[1].duplicateOf);
    EXPECT_TRUE(d.redirections[2].append);
    EXPECT_EQ((std::vector<std::string>{"x"}), d.arguments);
}

// As in the interpreter, a digit standing alone before ">" names the handle,
// whatever the digit; a digit inside a word is text.
// A job runner's "cmd /c cscript ..." started by way of "cmd /c": the
// inner interpreter reads the line as its own.
TEST(SimulatedInterpreter, AnInterpreterRunByTheInterpreterReadsItsOwnLine) {
    const InterpretedCommand c = interpret_command_line(
        "cmd /c cmd.exe /c cscript /nologo \"C:\\a b.vbs\" /doctype:x >NUL", noVariables);
    ASSERT_TRUE(c.error.empty()) << c.error;
    EXPECT_TRUE(c.viaInterpreter);
    EXPECT_EQ("cscript", c.program);
    EXPECT_EQ((std::vector<std::string>{"/nologo", "C:\\a b.vbs", "/doctype:x"}), c.arguments);
    // One redirection, not two: the outer reading hands its text on before looking for operators.
    ASSERT_EQ(1u, c.redirections.size());
    EXPECT_EQ("NUL", c.redirections[0].target);
}

TEST(SimulatedInterpreter, ALoneDigitBeforeTheOperatorIsTheHandle) {
    // The first row becomes sleep 5>"C:\f" once stripped, and the 5 leaves the arguments. In the
    // second row the 1 is taken and the 5 stays, as only the digit next to the operator counts. In
    // a5>f the character before the digit is not a blank, so the word stays whole.
    const struct {
        const char* line;
        std::vector<std::string> arguments;
        int stream;
        int duplicateOf;
    } cases[] = {
        {"cmd /c \"sleep 5>\"C:\\f\"\"", {}, 5, -1},
        {"cmd /c \"sleep 5 1>\"C:\\f\"\"", {"5"}, 1, -1},
        {"cmd /c sleep a5>f", {"a5"}, 1, -1},
        {"cmd /c sleep 0>f", {}, 0, -1},
        {"cmd /c sleep 9>>f", {}, 9, -1},
        {"cmd /c sleep x 3>&1", {"x"}, 3, 1},
        {"cmd /c sleep x 2>&0", {"x"}, 2, 0},
    };
    for (const auto& c : cases) {
        const InterpretedCommand command = interpret_command_line(c.line, noVariables);
        ASSERT_TRUE(command.error.empty()) << c.line << ": " << command.error;
        EXPECT_EQ("sleep", command.program) << c.line;
        EXPECT_EQ(c.arguments, command.arguments) << c.line;
        // This must be an ASSERT, because the lines below index the first redirection.
        ASSERT_EQ(1u, command.redirections.size()) << c.line;
        EXPECT_EQ(c.stream, command.redirections[0].stream) << c.line;
        EXPECT_EQ(c.duplicateOf, command.redirections[0].duplicateOf) << c.line;
    }
}

TEST(SimulatedInterpreter, ReportsWhatItDoesNotRun) {
    // The first two stop at an operator other than ">", the third at the switch and the fourth at
    // a redirection with no target.
    EXPECT_FALSE(interpret_command_line("cmd /c a & b", noVariables).error.empty());
    EXPECT_FALSE(interpret_command_line("cmd /c a | b", noVariables).error.empty());
    EXPECT_FALSE(interpret_command_line("cmd /k a", noVariables).error.empty());
    EXPECT_FALSE(interpret_command_line("cmd /c a >", noVariables).error.empty());
    // Quoted or escaped operators are text.
    EXPECT_TRUE(interpret_command_line("cmd /c a \"x & y\" b^&c", noVariables).error.empty());
    // The quotes and the caret have done their work by now and are gone from the arguments.
    EXPECT_EQ((std::vector<std::string>{"x & y", "b&c"}),
              interpret_command_line("cmd /c a \"x & y\" b^&c", noVariables).arguments);
}

TEST(SimulatedInterpreter, RunsOtherProgramsDirectly) {
    // The program is not cmd, so the line goes to the word splitter without expansion or a search
    // for operators.
    const InterpretedCommand c = interpret_command_line("netstat -ano", noVariables);
    EXPECT_FALSE(c.viaInterpreter);
    EXPECT_EQ("netstat", c.program);
    EXPECT_EQ((std::vector<std::string>{"-ano"}), c.arguments);
}
