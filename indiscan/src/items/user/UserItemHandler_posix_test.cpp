// The UserItem handler where accounts cannot be listed: in the process, and
// through the Sarvik program as the agent runs it.
#include "items/user/UserItemHandler.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/pointer_cast.hpp>
#include <string>
#include <vector>

#include "InstallationTree.hpp"
#include "program/DocumentTypeHandlerManager.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::testing::InstallationTree;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;

namespace {

// The text that enumerate raises, behind the error prefix. The brackets are empty because the
// error names no indicator.
const char* const kAnswer =
    "_E():Not yet implemented on non-windows. Should not have been called by the bootstrapper "
    "script";

// The first question asks by name and by security-type number, the second has no indicators at
// all; both must get the same answer.
const QuestionSpec kQuestions[] = {
    {{{"user0000", {{'0', '0', "root"}}}, {"user0001", {{'6', '0', "1"}}}}, {}},
    {{}, {}},  // listed even without an indicator
};

}  // namespace

TEST(UserItemHandlerPosix, AnswersOneErrorLine) {
    DocumentTypeHandlerManager handlers;
    handlers.discoverForLocal();
    const DocumentTypeHandler::Ptr handler = handlers.lookup("useritem");
    ASSERT_TRUE(boost::dynamic_pointer_cast<UserItemHandler>(handler));
    for (const QuestionSpec& question : kQuestions) {
        // One line for the whole question: the two indicators of the first one do not get an error
        // each.
        EXPECT_EQ(std::vector<std::string>{kAnswer},
                  *handler->evaluate(false, 0, question.workFeatures(), question.workInput()));
    }
}

#if defined(ZELVOR_TEST_SEAMS)
// The same answer through the real program, where the error counts as output: the exit status is 0
// and the error stream stays empty.
TEST(UserItemHandlerPosix, SarvikPrintsTheErrorLine) {
    InstallationTree tree;
    for (const QuestionSpec& question : kQuestions) {
        const ProgramResult r = tree.runSensor("UserItem", question);
        EXPECT_EQ(0, r.exitStatus);
        EXPECT_EQ(std::string(kAnswer) + "\n", r.out);
        EXPECT_EQ("", r.err);
    }
    // The question leaves no pending job behind, although it ended in an error.
    EXPECT_TRUE(fs::is_empty(tree.jobs() / "Pending"));
}
#endif
