#pragma once

#include <string>

#include "InstallationTree.hpp"
#include "MacHostGuard.hpp"
#include "ProgramRunner.hpp"
#include "QuestionEncoder.hpp"

namespace zelvor {
namespace testing {

// The macos flavour's programs as the agent runs them, over the test's host:
// an installation tree where they look for one (/Library/Zelvor/ZelvorClient
// under the tool root), and runs of Sarvik that see the host as the test has
// described it so far, with the fake tools under the tool root and on PATH.
class MacProgramsTest : public MacHostTest {
protected:
    MacProgramsTest();
    void SetUp() override { ZELVOR_SKIP_WITHOUT_TOOL_ROOT(); }

    // "sensor" on the question, in the tree.
    ProgramResult sensor(const std::string& documentType, const QuestionSpec& question);
    // The answer to a question: when the first run only queued it for the
    // background, it is asked again once the job runner has run it.
    std::string answered(const std::string& documentType, const QuestionSpec& question);

    InstallationTree tree;
};

}  // namespace testing
}  // namespace zelvor
