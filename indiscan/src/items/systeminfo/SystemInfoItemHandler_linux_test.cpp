// The SystemInfoItem handler on Linux: in the process, and through the
// Sarvik program as the agent runs it.
#include "items/systeminfo/SystemInfoItemHandler.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/pointer_cast.hpp>
#include <string>
#include <vector>

#include "InstallationTree.hpp"
#include "TempDir.hpp"
#include "TempFile.hpp"
#include "items/systeminfo/SystemInfoItem_linux.hpp"
#include "program/DocumentTypeHandlerManager.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::common::TempFile;
using zelvor::testing::InstallationTree;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;
using zelvor::testing::TempDir;

namespace {

// One indicator per outcome.
const QuestionSpec kQuestion{{
                                 {"hit00000", {{'B', '2', "linux"}}},
                                 {"falseOS0", {{'B', '3', "linux"}, {'C', '0', "6.1"}}},
                                 {"patchlvl", {{'B', '2', "linux"}, {'C', '0', "6.1"}}},
                                 {"unknown9", {{'B', '2', "linux"}, {'9', '0', "x"}}},
                                 {"nofields", {}},
                                 {"badcond0", {{'B', '2', "linux"}, {'0', '2', "1"}}},
                                 {"twoterms", {{'B', '2', "linux"}, {'B', '2', "no such os"}}},
                             },
                             {}};

// The lines of kQuestion, given the hit text.
std::string expectedLines(const std::string& hitText) {
    // Four of the seven indicators give a line. falseOS0 and twoterms fail on an OS term and
    // nofields has no term to hold, so those three stay silent. The lines keep the order of the
    // indicators in kQuestion.
    return "_H(hit00000):" + hitText + "\n" +
           "_U(patchlvl):Indicator Item Not Yet Implemented: PatchLevel\n"
           "_E(unknown9):Internal Error: One or more terms not implemented\n"
           "_W(badcond0):Cannot evaluate because Unsupported condition for integer type\n";
}

// The hit text of this host, as the Linux item makes it.
std::string hostHitText() {
    // The fetch has to come before toStr, which shows just what has been read. Asking the host
    // here keeps the test independent of the distribution it runs on.
    LinuxSystemInfoItem item;
    item.fetchOS();
    return item.toStr();
}

// The last line gets its newline too, so the text compares equal to what the program writes to its
// output.
std::string joined(const DocumentTypeHandler::ResultLines::Ptr& lines) {
    std::string text;
    for (const std::string& line : *lines) {
        text += line + "\n";
    }
    return text;
}

class SystemInfoItemHandlerTest : public ::testing::Test {
protected:
    // A uname run leaves its capture files in the default directory, so that is moved into the
    // test's own one first.
    void SetUp() override { TempFile::setDefaultDirectory(dir.str()); }
    // The setting is static and outlives the fixture; without this, later tests would still point
    // into dir.
    void TearDown() override { TempFile::setDefaultDirectory("."); }
    TempDir dir;
};

}  // namespace

// The lookup is spelled in lower case on purpose: it must find the handler whatever the case,
// while documentType keeps the mixed spelling.
TEST_F(SystemInfoItemHandlerTest, RegisteredAndAnsweredInTheForeground) {
    DocumentTypeHandlerManager handlers;
    handlers.discoverForLocal();
    const DocumentTypeHandler::Ptr handler = handlers.lookup("systeminfoitem");
    ASSERT_TRUE(boost::dynamic_pointer_cast<SystemInfoItemHandler>(handler));
    EXPECT_EQ("SystemInfoItem", handler->documentType());

    const std::string hitText = hostHitText();
    // Position 0 means the text starts this way; what follows depends on the host.
    EXPECT_EQ(0u, hitText.find("SystemInfoItem: Linux")) << hitText;
    EXPECT_EQ(expectedLines(hitText),
              joined(handler->evaluate(false, 0, kQuestion.workFeatures(), kQuestion.workInput())));
}

#if defined(ZELVOR_TEST_SEAMS)
// Asks the same question through the program, so the handler's lines must arrive unchanged on its
// output.
TEST_F(SystemInfoItemHandlerTest, SarvikAnswersSystemInfoQuestions) {
    InstallationTree tree;
    const ProgramResult r = tree.runSensor("SystemInfoItem", kQuestion);
    // Unsupported and mistaken indicators are answered by lines of their own, so the program still
    // ends with 0 and an empty error stream.
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ(expectedLines(hostHitText()), r.out);
    EXPECT_EQ("", r.err);
    // Nothing queued, nothing left behind by uname.
    EXPECT_TRUE(fs::is_empty(tree.jobs() / "Pending"));
    EXPECT_TRUE(fs::is_empty(tree.tmp()));
}
#endif
