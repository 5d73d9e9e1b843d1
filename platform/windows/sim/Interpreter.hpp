#pragma once
// How the simulated host reads a process command line: the C runtime's word
// rules, and for "cmd /c" the interpreter's quote stripping, %VAR%
// expansion and redirections.

#include <functional>
#include <string>
#include <vector>

namespace zelvor {
namespace platform {
namespace sim {

// One "n>target" or "n>&m". As in the interpreter, n is any handle number
// 0-9, though a program only ever sees 0, 1 and 2: a redirection of another
// handle creates its file and nothing more.
struct Redirection {
    int stream;          // n; 1 when the line names none
    std::string target;  // a Windows path; empty when duplicating
    bool append;
    int duplicateOf;  // -1, or the stream m copied by "n>&m"
};

struct InterpretedCommand {
    bool viaInterpreter = false;  // run by "cmd /c"
    std::string program;          // the program word
    std::string argumentText;     // the rest of the line, as written
    std::vector<std::string> arguments;
    std::vector<Redirection> redirections;
    std::string error;  // a line the simulation does not run
};

// Words of a command line as a program's start-up code splits them: blanks
// separate words, double quotes group, "" inside quotes is one quote, and
// backslashes count only before a quote. The first word takes quotes alone.
std::vector<std::string> split_command_line(const std::string& line);

// The line "cmd /c" runs: a leading quote and the last quote of the line removed.
std::string strip_outer_quotes(const std::string& text);

// %NAME% replaced by the variable's value; unknown names stay as written.
std::string expand_variables(const std::string& text,
                             const std::function<bool(const std::string&, std::string&)>& lookup);

InterpretedCommand interpret_command_line(
    const std::string& line, const std::function<bool(const std::string&, std::string&)>& lookup);

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
