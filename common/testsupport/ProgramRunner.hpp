#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zelvor {
namespace testing {

struct ProgramResult {
    int exitStatus = -1;  // exit code, or 128 + signal number
    std::string out;
    std::string err;
    bool timedOut = false;
};

struct ProgramOptions {
    std::string workingDirectory;              // empty: the test's own
    std::map<std::string, std::string> env;    // added to (or replacing) the test's environment
    std::vector<std::string> unsetEnv;         // removed from the environment
    std::string input;                         // written to standard input, then closed
    std::string outputFile;                    // non-empty: standard output goes there, unread
    std::chrono::milliseconds deadline{std::chrono::seconds(60)};
};

// Runs a program as a real child with its standard streams on pipes and
// waits until it exits and its output pipes close (or the deadline passes,
// when the child is killed and timedOut is set).
ProgramResult runProgram(const std::vector<std::string>& argv,
                         const ProgramOptions& options = ProgramOptions());

// Path of a program built by this build tree (its bin directory).
std::string builtProgram(const std::string& name);

// Polls a condition until it holds or the deadline passes; returns whether it held.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds deadline = std::chrono::seconds(30),
             std::chrono::milliseconds step = std::chrono::milliseconds(10));

}  // namespace testing
}  // namespace zelvor
