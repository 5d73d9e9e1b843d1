// The RegistryItem handler where there is no registry: in the process, and
// through the Sarvik program as the agent runs it.
#include "items/registry/RegistryItemHandler.hpp"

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

// The text that the handler's evaluate throws, behind an _E() mark whose parentheses are empty
// because the error belongs to the whole question and to no single indicator.
const char* const kAnswer =
    "_E():RegistryItem should not have been invoked by wrapper script for this platform";

// The second question holds no indicators at all. It must get the same error line, because the
// refusal comes before anything looks at the list.
const QuestionSpec kQuestions[] = {
    {{{"registr0", {{'3', '2', "HKLM\\Software"}}}, {"registr1", {{'7', '0', "root"}}}}, {}},
    {{}, {}},
};

}  // namespace

TEST(RegistryItemHandlerPosix, AnswersOneErrorLine) {
    DocumentTypeHandlerManager handlers;
    handlers.discoverForLocal();
    // The lookup uses lower case although the handler names itself "RegistryItem". The cast then
    // proves that this handler, and not some other type, was found.
    const DocumentTypeHandler::Ptr handler = handlers.lookup("registryitem");
    ASSERT_TRUE(boost::dynamic_pointer_cast<RegistryItemHandler>(handler));
    for (const QuestionSpec& question : kQuestions) {
        // Both runs must refuse alike: the foreground run may not answer with a submitted job.
        for (const bool background : {false, true}) {
            EXPECT_EQ(
                std::vector<std::string>{kAnswer},
                *handler->evaluate(background, 0, question.workFeatures(), question.workInput()));
        }
    }
}

#if defined(ZELVOR_TEST_SEAMS)
TEST(RegistryItemHandlerPosix, SarvikPrintsTheErrorLine) {
    InstallationTree tree;
    for (const QuestionSpec& question : kQuestions) {
        for (const std::vector<std::string>& extra :
             {std::vector<std::string>{}, std::vector<std::string>{"--background"}}) {
            const ProgramResult r = tree.runSensor("RegistryItem", question, extra);
            // The refusal counts as an answer: it goes to standard output with exit status 0, and
            // standard error stays empty.
            EXPECT_EQ(0, r.exitStatus);
            EXPECT_EQ(std::string(kAnswer) + "\n", r.out);
            EXPECT_EQ("", r.err);
        }
    }
    // Nothing is handed to the job runner.
    EXPECT_TRUE(fs::is_empty(tree.jobs() / "Pending"));
}
#endif
