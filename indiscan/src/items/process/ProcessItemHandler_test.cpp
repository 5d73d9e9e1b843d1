// The process handler in a background run: its sources, the trace feature,
// lsof's time budget and stored results, and what the live list holds.
#include "items/process/ProcessItemHandler.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <string>
#include <vector>

#include <indiscan/EvaluationExceptions.hpp>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"
#include "LogCapture.hpp"
#include "ManualClock.hpp"
#include "Pellrin.hpp"
#include "ProgramRunner.hpp"
#include "QuestionEncoder.hpp"
#include "TempDir.hpp"
#include "MarkerChild.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::pln::Pellrin;
using zelvor::pln::PellrinJobResult;
using zelvor::testing::errorOf;
using zelvor::testing::FeatureSpec;
using zelvor::testing::IndicatorSpec;
using zelvor::testing::LogCapture;
using zelvor::testing::makeContext;
using zelvor::testing::ManualClock;
using zelvor::testing::MarkerChild;
using zelvor::testing::QuestionSpec;
using zelvor::testing::TempDir;
using zelvor::testing::waitFor;

namespace {

typedef std::vector<std::string> Lines;

// The test process is a live process whose pid is known, so questions about it have a sure hit.
const std::string kSelf = std::to_string(::getpid());

// A background run of the handler in this process.
Lines ask(const std::vector<IndicatorSpec>& indicators,
          const std::vector<FeatureSpec>& features = {}) {
    const QuestionSpec question{indicators, features};
    // A new handler for each call starts without a kept list, so nothing carries over from one
    // question to the next.
    ProcessItemHandler handler;
    const DocumentTypeHandler::ResultLines::Ptr lines =
        handler.evaluate(true, 0, question.workFeatures(), question.workInput());
    return Lines(lines->begin(), lines->end());
}

// The kernel's own record is read because comm holds at most 15 characters, and a longer program
// name would not equal the name in the hit.
std::string selfName() {
    std::string name = zelvor::testing::readFile("/proc/self/comm");
    // With nothing but line feeds, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole string is erased.
    name.erase(name.find_last_not_of('\n') + 1);
    return name;
}

// The tests using these items fill Handles by calling fetchHandleDataFor themselves, so the item's
// own callback is just a placeholder.
ProcessItem::Ptr itemWithPid(unsigned int pid) {
    return ProcessItem::make("live", pid, "x", 1, &fail_fetch);
}

}  // namespace

// No trace is available in these runs. Without the feature, or with IA or DU, the live list
// answers and the log says why the trace was left out. With MU the question ends in an _E line
// that names no indicator, and the live list gives no hit.
TEST(ProcessItemHandler, TraceFeatureDecidesWhetherTheLiveListIsUsed) {
    const std::string hit = "_H(ioc00001):ProcessItem: [live] " + selfName() + " (" + kSelf + ") ";
    const std::vector<IndicatorSpec> mine = {{"ioc00001", {{'1', '0', kSelf}}}};
    const struct {
        const char* feature;  // empty: the question does not carry it
        Lines lines;
        const char* logged;
    } cases[] = {
        {"", {hit}, "Zelvor Trace is not available so it will not be used"},
        {"IA", {hit}, "Zelvor Trace is not available so it will not be used"},
        {"DU", {hit}, "Zelvor Trace will not be used as governed by feature input"},
        {"MU", {"_E():Cannot evaluate because Zelvor Trace is not available"}, ""},
    };
    for (const auto& c : cases) {
        LogCapture log;
        std::vector<FeatureSpec> features;
        if (*c.feature != '\0') {
            features.push_back({'T', c.feature});
        }
        EXPECT_EQ(c.lines, ask(mine, features)) << c.feature;
        // The MU case has no log text to look for; its error line is the whole check.
        if (*c.logged != '\0') {
            EXPECT_EQ(1u, log.count(c.logged)) << c.feature;
        }
    }
}

TEST(ProcessItemHandler, TheLiveListIsBuiltOncePerRun) {
    LogCapture log;
    // The third indicator cannot be answered, but it still draws on the live list. That is why the
    // counts below are one listing and two uses of the kept list for three indicators.
    const Lines lines = ask({{"ioc00001", {{'1', '0', kSelf}}},
                             {"ioc00002", {{'1', '0', kSelf}, {'3', '3', "x"}}},
                             {"ioc00003", {{'9', '0', "x"}}}});
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(0u, lines[0].find("_H(ioc00001):ProcessItem: [live] "));
    EXPECT_EQ(0u, lines[1].find("_H(ioc00002):ProcessItem: [live] "));
    EXPECT_EQ("_E(ioc00003):One or more terms not implemented", lines[2]);
    EXPECT_EQ(1u, log.count("Enumeration of processes required."));
    EXPECT_EQ(2u, log.count("Using cached result of previous process enumeration"));
    // An empty question returns before any source is asked and gives no lines at all.
    EXPECT_EQ(0u, ask({}).size());
}

// A process name cannot add a result line of its own.
TEST(ProcessItemHandler, AMarkerNamedWithALineFeedGivesOneLine) {
    TempDir dir;
    // Printed raw, the part after the line feed would read as a hit for an indicator x. The name
    // has 12 characters, so comm holds it uncut.
    const std::string name = "mark\n_H(x):y";
    fs::copy_file("/bin/sleep", dir / name);
    MarkerChild marker((dir / name).string(), {name, "1000"});
    const std::string pid = std::to_string(marker.pid());
    // comm changes to the new name only once the child has executed the copied program, so asking
    // earlier could miss it.
    ASSERT_TRUE(waitFor(
        [&] { return zelvor::testing::readFile("/proc/" + pid + "/comm") == name + "\n"; }));
    const Lines lines = ask({{"ioc00001", {{'3', '2', "_H(x)"}}}});
    ASSERT_EQ(1u, lines.size());
    // The line feed comes out as %0A, which keeps the rest of the name on the line of ioc00001.
    EXPECT_EQ("_H(ioc00001):ProcessItem: [live] mark%0A_H(x):y (" + pid + ") ", lines[0]);
}

TEST(ProcessItemHandler, LsofNeverRunsPastTheEndTime) {
    const boost::shared_ptr<ManualClock> clock = boost::make_shared<ManualClock>(100000);
    const EvaluationContext::Ptr context = makeContext(clock);
    // The limit is the smaller of 60 and the seconds left: 600 left gives 60, 5 left gives 5. With
    // 0 or -30 left there is no limit to give and the call raises. An end time of 0 means no end,
    // not one long past.
    const struct {
        long endTime;  // 0: none
        std::string limit;
    } cases[] = {
        {0, "60"},
        {100000 + 600, "60"},
        {100000 + 60, "60"},
        {100000 + 5, "5"},
        {100000 + 1, "1"},
        {100000, "lsof failed or is not available"},
        {100000 - 30, "lsof failed or is not available"},
    };
    for (const auto& c : cases) {
        context->setEndTime(c.endTime);
        std::string limit;
        try {
            limit = std::to_string(ProcessItemHandler::lsofTimeLimit(*context));
        } catch (const FatalEvaluationException& e) {
            // The error text takes the place of the limit, so one table covers both outcomes.
            limit = e.what();
        }
        EXPECT_EQ(c.limit, limit) << c.endTime;
    }

    // Nothing left: the fetch fails at once, and lsof is not started.
    TempDir tools;
    // The queue creates its own directories here, so the error expected below can only come from
    // the time limit and not from opening the queue.
    const Pellrin::Ptr queue = boost::make_shared<Pellrin>(tools.str(), true, clock);
    context->setEndTime(100000);
    const ProcessItem::List::Ptr processes = boost::make_shared<ProcessItem::List>();
    processes->push_back(itemWithPid(1));
    EXPECT_EQ("lsof failed or is not available",
              errorOf([&] { ProcessItemHandler::fetchHandleDataFor(queue, context, processes); }));
    EXPECT_FALSE(fs::exists(queue->completeJobsDir() / "lsof.xml"));
    // Not set differs from null: null would mean that output was parsed and did not list the
    // process.
    EXPECT_FALSE((*processes)[0]->Handles->isSet());
}

TEST(ProcessItemHandler, StoredLsofOutputIsUsedWhileFresh) {
    // Output in lsof's layout that lists one pid, 777777, so its use can be told from a real run
    // by which item gets handles.
    const std::string canned =
        "COMMAND   PID USER   FD   TYPE DEVICE SIZE/OFF     NODE NAME\n"
        "canned    777777 root  cwd    DIR  254,0     4096        2 /canned\n";
    const std::time_t now = std::time(nullptr);
    const boost::shared_ptr<ManualClock> clock = boost::make_shared<ManualClock>(now);
    TempDir tools;
    const Pellrin::Ptr queue = boost::make_shared<Pellrin>(tools.str(), true, clock);
    // The age limit of 60 seconds includes 60 itself. At 100 the result is still inside its 900
    // seconds of keeping but too old to be used again, so lsof runs.
    const struct {
        long age;
        bool reused;
    } cases[] = {{30, true}, {60, true}, {100, false}};
    for (const auto& c : cases) {
        queue->writeJobResult("lsof", boost::make_shared<PellrinJobResult>(
                                          0, canned, "", now - c.age, now - c.age + 900));
        const ProcessItem::List::Ptr processes = boost::make_shared<ProcessItem::List>();
        processes->push_back(itemWithPid(777777));
        processes->push_back(itemWithPid(static_cast<unsigned int>(::getpid())));
        ASSERT_TRUE(ProcessItemHandler::fetchHandleDataFor(queue, makeContext(clock), processes))
            << c.age;
        // The result is read back with an age limit of 900, so the lookup itself does not turn
        // down the older cases.
        const PellrinJobResult::Ptr stored = queue->getResult("lsof", 900);
        ASSERT_TRUE(stored);
        EXPECT_EQ(c.reused, stored->stdOut == canned) << c.age;
        // A reused result keeps its old timestamp. A new run is stamped with the manual clock's
        // time, which stands still, so it can be compared exactly.
        EXPECT_EQ(c.reused ? now - c.age : now, stored->timestamp) << c.age;
        // The canned pid is listed only by the canned output, this process
        // only by a real run.
        EXPECT_EQ(c.reused, !(*processes)[0]->Handles->isNull()) << c.age;
        EXPECT_EQ(!c.reused, !(*processes)[1]->Handles->isNull()) << c.age;
    }

    // A failed run stored is not used: lsof runs again.
    queue->writeJobResult("lsof",
                          boost::make_shared<PellrinJobResult>(1, canned, "", now, now + 900));
    const ProcessItem::List::Ptr processes = boost::make_shared<ProcessItem::List>();
    processes->push_back(itemWithPid(777777));
    ASSERT_TRUE(ProcessItemHandler::fetchHandleDataFor(queue, makeContext(clock), processes));
    // The stored text lists 777777, so null handles show that it was passed over despite its fresh
    // timestamp, because its exit status was 1.
    EXPECT_TRUE((*processes)[0]->Handles->isNull());
}

// The items share one handles fetch bound to their list; the list still
// goes with its last owner, and the items with it.
TEST(ProcessItemHandler, TheLiveListAndItsItemsAreFreedTogether) {
    ProcessItem::List::Ptr list = boost::make_shared<ProcessItem::List>();
    ProcessItemHandler::enumerateRunningProcesses(makeContext(), list);
    ASSERT_FALSE(list->empty());
    const boost::weak_ptr<ProcessItem::List> weakList = list;
    const boost::weak_ptr<ProcessItem> weakItem = list->front();
    // This was the list's only owner. Had the items' fetch held the list strongly, list and items
    // would keep each other alive and neither weak pointer would expire.
    list.reset();
    EXPECT_TRUE(weakList.expired());
    EXPECT_TRUE(weakItem.expired());
}

// Opening the queue fails before lsof is asked, and that error is the one
// reported (as a warning of the core loop, not lsof's error).
TEST(ProcessItemHandler, AMissingQueueIsReportedAsItIs) {
    TempDir elsewhere;
    fs::create_directories(elsewhere / "Tools" / "Vantro");  // but no Jobs
    const fs::path previous = fs::current_path();
    // The tools directory is looked up relative to the working directory, so moving there makes
    // the handles fetch open this incomplete tree.
    fs::current_path(elsewhere.path());
    ProcessItem::List::Ptr list = boost::make_shared<ProcessItem::List>();
    // The list stays in scope until after the fetch; were it gone, the fetch would fail with its
    // own error about the missing list.
    ProcessItemHandler::enumerateRunningProcesses(makeContext(), list);
    std::string error = "no error";
    try {
        list->front()->Handles->maybeFetch();
    } catch (const EvaluationException& e) {
        // The prefix moves the expected text away from position 0, so the same message raised as
        // an EvaluationException fails the check at the end.
        error = std::string("evaluation error: ") + e.what();
    } catch (const zelvor::common::Exception& e) {
        error = e.what();
    }
    // The working directory is restored before the check and before the temporary one goes, so
    // later tests do not start in a removed directory.
    fs::current_path(previous);
    EXPECT_EQ(0u, error.find("Jobs directory does not exist at: ")) << error;
}
