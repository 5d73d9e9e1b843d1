// The Windows event-log search over a described host: the core loop over
// the three logs, newest first back to the look-back start, and the
// handler's answer as the sensor command gets it.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "FakeDocumentType.hpp"
#include "ManualClock.hpp"
#include "QuestionEncoder.hpp"
#include "SimulatedHostGuard.hpp"
#include "items/eventlog/EventLogItemHandler.hpp"
#include "program/DocumentTypeHandlerManager.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::platform::sim::EventLogs;
using zelvor::testing::FieldSpec;
using zelvor::testing::IndicatorSpec;
using zelvor::testing::ManualClock;
using zelvor::testing::QuestionSpec;

namespace {

typedef EventLogs::Record Record;

// 2025-12-17T09:00:00Z; with the default look-back the search goes back to
// 2025-12-10T09:00:00Z.
const std::time_t kNow = 1765962000;
const DWORD kSince = static_cast<DWORD>(kNow - 7 * 86400);
const DWORD kDay = 86400;

class WindowsEventLogSearch : public zelvor::testing::SimulatedHostTest {
protected:
    void SetUp() override {
        for (const char* log : {"System", "Security", "Application"}) {
            host().eventLogs.log(log);
        }
        host().accounts.account("S-1-5-21-7-1001", "HOST", "alice");
        // Messages are found by the whole identifier.
        host()
            .messages.table("C:\\Windows\\System32\\svc.dll")
            .text(7036, "%1 is %2.")
            .text(0x40001B7C, "%1 is %2.");
        libraries("System", "Svc", "%SystemRoot%\\System32\\svc.dll");
        libraries("System", "Broken", "C:\\missing.dll");
    }

    void libraries(const std::string& log, const std::string& source, const std::string& list) {
        host()
            .registry
            .key(HKEY_LOCAL_MACHINE,
                 "SYSTEM\\CurrentControlSet\\services\\eventlog\\" + log + "\\" + source)
            .value("EventMessageFile", REG_EXPAND_SZ,
                   zelvor::platform::sim::utf16le(zelvor::platform::sim::widen(list) + L'\0'));
    }

    void add(const std::string& log, DWORD number, DWORD generated, DWORD eventId = 7036,
             const std::string& source = "Svc") {
        Record record = Record().id(eventId).at(generated).from(source).inserts({"Spooler", "up"});
        record.number = number;
        record.computer = "HOST";
        record.sid = zelvor::platform::sim::sid_bytes("S-1-5-21-7-1001");
        host().eventLogs.log(log).add(record);
    }

    // Each indicator's result lines after the handler searched the logs.
    std::vector<std::vector<std::string>> search(const std::vector<IndicatorSpec>& specs,
                                                 const std::string& stopOnFirstHit = "0") {
        const OpenIocIndicator::List::Ptr indicators = zelvor::testing::makeIndicators(specs);
        EventLogItemHandler handler;
        handler.evaluate(
            zelvor::testing::makeContext(boost::make_shared<ManualClock>(kNow), stopOnFirstHit),
            indicators);
        std::vector<std::vector<std::string>> lines;
        for (const OpenIocIndicator::Ptr& indicator : *indicators) {
            lines.push_back(zelvor::testing::resultLinesOf(*indicator));
        }
        return lines;
    }

    // The record numbers an indicator hit, from its hit lines.
    static std::vector<std::string> hits(const std::vector<std::string>& lines) {
        std::vector<std::string> numbers;
        for (const std::string& line : lines) {
            const size_t open = line.find("EventLogItem (");
            if (open != std::string::npos) {
                numbers.push_back(line.substr(open + 14, line.find(')', open) - open - 14));
            }
        }
        return numbers;
    }
};

const IndicatorSpec kAnySvc{"svc00000", {{'8', '0', "Svc"}}};

}  // namespace

// Newest first, down to the first record older than the look-back start: a
// record exactly at the start is taken, and nothing behind the older one,
// whatever its time.
TEST_F(WindowsEventLogSearch, EachLogIsReadBackToTheLookBackStart) {
    add("System", 1, kSince + 50);  // further back, written after a clock change
    add("System", 2, kSince - 1);
    add("System", 3, kSince);
    add("System", 4, kSince + kDay);
    add("Application", 1, kSince - kDay);  // eight days old
    EXPECT_EQ((std::vector<std::string>{"4", "3"}), hits(search({kAnySvc}).at(0)));
    EXPECT_EQ(3u, host().log.count("OpenEventLogA"));  // one open per log
}

TEST_F(WindowsEventLogSearch, TheThreeLogsInOrderWithAndWithoutStopOnFirstHit) {
    add("System", 1, kSince + 10);
    add("Security", 7, kSince + 10);
    add("Application", 9, kSince + 10);
    EXPECT_EQ((std::vector<std::string>{"1", "7", "9"}), hits(search({kAnySvc}, "0").at(0)));
    const std::vector<std::vector<std::string>> stopped =
        search({kAnySvc, {"log00000", {{'6', '0', "Application"}}}}, "1");
    EXPECT_EQ((std::vector<std::string>{"1"}), hits(stopped.at(0)));
    EXPECT_EQ((std::vector<std::string>{"9"}), hits(stopped.at(1)));
}

// Terms on every property the record gives, the message from the source's
// library included; the event code is the identifier's low 16 bits.
TEST_F(WindowsEventLogSearch, TermsMatchTheRecordsProperties) {
    add("System", 5, kSince + kDay, 0x40001B7C);  // 7036 with high bits
    add("System", 6, kSince + kDay, 7036, "Broken");
    add("System", 7, kSince + kDay, 7036, "No library");
    const struct {
        std::vector<FieldSpec> fields;
        std::vector<std::string> hits;
    } cases[] = {
        {{{'0', '0', "7036"}}, {"7", "6", "5"}},
        {{{'0', '0', "1073748860"}}, {"5"}},
        {{{'5', '0', "Spooler is up."}}, {"5"}},
        // An empty message is a value; one that could not be made is null.
        {{{'5', '3', "x"}}, {"7", "5"}},
        {{{'5', '1', "x"}}, {"7", "5"}},
        {{{'5', '2', "Spooler"}}, {"5"}},
        {{{'4', '0', "Informational"}, {'6', '0', "System"}, {'3', '0', "HOST"}}, {"7", "6", "5"}},
        {{{'A', '0', "2025-12-11T09:00:00Z"}, {'7', '0', "6"}}, {"6"}},
        {{{'9', '0', "HOST\\alice"}, {'8', '0', "Broken"}}, {"6"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.hits, hits(search({{"terms000", c.fields}}).at(0))) << c.fields.at(0).code;
    }
}

// The account is looked up only for a record whose earlier terms all held.
TEST_F(WindowsEventLogSearch, TheUserIsLookedUpOnlyWhenATermNeedsIt) {
    add("System", 1, kSince + 10);
    add("System", 2, kSince + 20, 7036, "Other");
    EXPECT_EQ(
        (std::vector<std::string>{}),
        hits(search({{"user0000", {{'8', '0', "Nobody"}, {'9', '0', "HOST\\alice"}}}}).at(0)));
    EXPECT_EQ(0u, host().log.count("LookupAccountSidW"));
    EXPECT_EQ((std::vector<std::string>{"1"}),
              hits(search({{"user0000", {{'8', '0', "Svc"}, {'9', '0', "HOST\\alice"}}}}).at(0)));
    EXPECT_EQ(1u, host().log.count("LookupAccountSidW"));
}

// A log that cannot be opened gives each indicator one warning naming it;
// the other logs are searched.
TEST_F(WindowsEventLogSearch, ALogThatCannotBeOpenedIsNamedOnEachIndicator) {
    host().faults.fail("OpenEventLogA", ERROR_ACCESS_DENIED).whenArgument("Security");
    add("Application", 3, kSince + 10);
    const std::vector<std::vector<std::string>> lines =
        search({kAnySvc, {"other000", {{'8', '0', "None"}}}});
    for (const std::vector<std::string>& indicatorLines : lines) {
        size_t warnings = 0;
        for (const std::string& line : indicatorLines) {
            warnings += line.find(
                            "Failed to open event log Security: Failed to open event log. "
                            "Last Error Message: Access is denied.") != std::string::npos;
        }
        EXPECT_EQ(1u, warnings);
    }
    EXPECT_EQ((std::vector<std::string>{"3"}), hits(lines.at(0)));
}

// Through the handler the sensor command looks up: a read that fails midway
// ends the whole question with one error line.
TEST_F(WindowsEventLogSearch, TheSensorAnswerAndAReadFailureMidway) {
    const std::time_t now = std::time(nullptr);
    for (DWORD n = 1; n <= 3; ++n) {
        add("System", n, static_cast<DWORD>(now - 3600) + n);
        add("Application", n, static_cast<DWORD>(now - 3600) + n);
    }
    DocumentTypeHandlerManager handlers;
    handlers.discoverForLocal();
    const DocumentTypeHandler::Ptr handler = handlers.lookup("eventlogitem");
    ASSERT_TRUE(handler);
    const QuestionSpec question{{{"evtlog00", {{'0', '0', "7036"}, {'6', '0', "Application"}}}},
                                {{'H', "1d"}, {'F', "0"}}};
    const auto answer = handler->evaluate(false, 0, question.workFeatures(), question.workInput());
    ASSERT_EQ(3u, answer->size());
    for (const std::string& line : *answer) {
        EXPECT_EQ(0u, line.find("_H(evtlog00):EventLogItem (")) << line;
    }
    // Again, with the Application log's first batch failing: the System
    // log's reads (56 bytes, a batch, the end), the empty Security log's,
    // the Application log's size query, then its batch.
    host()
        .faults.fail("ReadEventLogA", ERROR_INVALID_HANDLE)
        .onCall(static_cast<unsigned int>(host().log.count("ReadEventLogA")) + 6);
    const auto failed = handler->evaluate(false, 0, question.workFeatures(), question.workInput());
    ASSERT_EQ(1u, failed->size());
    EXPECT_EQ(0u, failed->at(0).find("_E():Failed to read record. Last Error Message: "))
        << failed->at(0);
}
