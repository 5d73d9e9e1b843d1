// The EventLogItem handler where there are no event logs: the look-back line,
// then one error line; in the process and through the Sarvik program.
#include "items/eventlog/EventLogItemHandler.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/regex.hpp>
#include <string>
#include <vector>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"
#include "InstallationTree.hpp"
#include "LogCapture.hpp"
#include "ManualClock.hpp"
#include "program/DocumentTypeHandlerManager.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::testing::errorOf;
using zelvor::testing::InstallationTree;
using zelvor::testing::LogCapture;
using zelvor::testing::ManualClock;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;

namespace {

// Must match the text thrown by the platform's searchLogs() word for word, as the tests below
// compare whole strings.
const char* const kError =
    "EventLogItem should not have been invoked by wrapper script for this platform";

}  // namespace

// The clock is fixed so that the logged start can be compared exactly. The message list must hold
// that one line and nothing else, which also shows that it is logged before the exception leaves
// evaluate().
TEST(EventLogItemHandlerPosix, LogsTheLookBackThenRefuses) {
    // 1765962000 is 2025-12-17T09:00:00Z; the default look-back is seven days.
    const boost::shared_ptr<ManualClock> clock = boost::make_shared<ManualClock>(1765962000);
    LogCapture log;
    EventLogItemHandler handler;
    EXPECT_EQ(kError, errorOf([&handler, &clock] {
                  handler.evaluate(zelvor::testing::makeContext(clock),
                                   zelvor::testing::makeIndicators({}));
              }));
    EXPECT_EQ(std::vector<std::string>{"Will look for all items newer than: 2025-12-10T09:00:00Z"},
              log.messages());
}

// make() settles the record number alone, so the hit text ends at the colon. The term on '5' then
// reaches the unsettled message, whose callback raises, and the indicator carries that as its
// result.
TEST(EventLogItemHandlerPosix, TheRecordOfThisPlatformIsTheSharedModel) {
    EventLogItem::Ptr item = EventLogItem::make(5);
    EXPECT_EQ("EventLogItem (5):", item->toStr());
    OpenIocIndicator::Ptr indicator =
        zelvor::testing::makeIndicator({"message0", {{'5', '2', "x"}}});
    evaluateIndicatorAgainstObject(*item, zelvor::testing::makeContext(), indicator);
    EXPECT_EQ("_U(message0):Indicator Item Not Yet Implemented: Message",
              indicator->message()->resultString());
}

// Goes through the handler manager: the name is looked up in lower case, and the exception comes
// back as a single "_E():" line tied to no indicator.
TEST(EventLogItemHandlerPosix, AnswersOneErrorLine) {
    DocumentTypeHandlerManager handlers;
    handlers.discoverForLocal();
    const DocumentTypeHandler::Ptr handler = handlers.lookup("eventlogitem");
    // An ASSERT, since the handler is dereferenced below and a failed lookup must end the test
    // here.
    ASSERT_TRUE(boost::dynamic_pointer_cast<EventLogItemHandler>(handler));
    const QuestionSpec question{{{"evtlog00", {{'0', '0', "7036"}}}}, {{'H', "30m"}}};
    EXPECT_EQ(std::vector<std::string>{std::string("_E():") + kError},
              *handler->evaluate(false, 0, question.workFeatures(), question.workInput()));
}

#if defined(ZELVOR_TEST_SEAMS)
// The program still exits with 0: the refusal is an answer on standard output, while the look-back
// line goes to standard error. The last question has no indicators and gets the same answer.
TEST(EventLogItemHandlerPosix, SarvikPrintsTheErrorLineAfterTheLookBack) {
    InstallationTree tree;
    const QuestionSpec questions[] = {
        {{{"evtlog00", {{'0', '0', "7036"}}}}, {}},
        {{{"evtlog00", {{'0', '0', "7036"}}}}, {{'H', "30m"}}},
        {{}, {}},
    };
    // The program runs on the real clock, so only the shape of the time can be checked.
    const boost::regex lookBack(
        "\\[[^\\]]*\\] \\[[^\\]]*\\] \\[Information\\] \\[\\] Will look for all items newer than: "
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n");
    for (const QuestionSpec& question : questions) {
        const ProgramResult r = tree.runSensor("EventLogItem", question, {"--loglevel", "info"});
        EXPECT_EQ(0, r.exitStatus);
        EXPECT_EQ(std::string("_E():") + kError + "\n", r.out);
        EXPECT_TRUE(boost::regex_search(r.err, lookBack)) << r.err;
    }
}
#endif
