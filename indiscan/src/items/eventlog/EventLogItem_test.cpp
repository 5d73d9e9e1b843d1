/*
 * Tests the shared event log record through the handler's own loop, with records made in memory.
 * Each record settles a few properties and counts the fetches of the rest in a map owned by the
 * test, so a test can tell both which terms held and which properties were touched on the way. A
 * fake generator counts how often the loop asks for a record, which shows whether it ran to the
 * end or stopped early. The remaining tests cover the hit text, the time format and the look-back
 * start.
 */
#include "items/eventlog/EventLogItem.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <ctime>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/Features.hpp>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"
#include "LogCapture.hpp"
#include "ManualClock.hpp"
#include "items/eventlog/EventLogItemHandler.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::testing::errorOf;
using zelvor::testing::FieldSpec;
using zelvor::testing::IndicatorSpec;
using zelvor::testing::LogCapture;
using zelvor::testing::ManualClock;
using zelvor::testing::resultLinesOf;

namespace {

// A record whose unsettled properties count their fetches before reporting
// them as not implemented, as the shared model does.
class CountingRecord : public EventLogItem {
public:
    // The map is held by reference and shared by the records of a test, so it must outlive them.
    CountingRecord(unsigned int recordNumber, std::map<std::string, unsigned>& fetches)
        : EventLogItem(recordNumber, countingBinding(fetches)) {}

private:
    // Static, because it runs while the base class is still waiting for its arguments and no
    // object exists yet.
    static Binding countingBinding(std::map<std::string, unsigned>& fetches) {
        Binding binding;
        binding.callbackFor = [&fetches](const std::string& name) -> fetch_property_callback_t {
            return [&fetches, name]() -> bool {
                // Counted before the throw, so a fetch that fails still shows up.
                ++fetches[name];
                throwNotYetImplementedFor(name);
            };
        };
        binding.emptyTextsAreValues = false;
        return binding;
    }
};

// Counts every request, including the one answered with an empty pointer: three records read to
// the end give asked == 4.
class FakeRecords : public IEventLogItemGenerator {
public:
    explicit FakeRecords(const std::vector<EventLogItem::Ptr>& records) : _records(records) {}
    EventLogItem::Ptr nextItem() override {
        ++asked;
        // The counter has already moved on, so the first call, with asked at 1, returns element 0.
        return asked <= _records.size() ? _records[asked - 1] : EventLogItem::Ptr();
    }
    unsigned asked = 0;

private:
    std::vector<EventLogItem::Ptr> _records;
};

// Settles the properties that the tests read without fetching. The code is cut from the identifier
// as its low 16 bits: 0x40001B7C gives 0x1B7C, which is 7036. Message and User stay unsettled, so
// touching them is counted.
EventLogItem::Ptr record(unsigned int number, unsigned int eventId, unsigned int category,
                         std::map<std::string, unsigned>& fetches) {
    EventLogItem::Ptr item = boost::make_shared<CountingRecord>(number, fetches);
    *item->EventCode = eventId & 0xFFFF;
    *item->EventIdentifier = eventId;
    *item->Category = category;
    *item->Source = "Service Control Manager";
    *item->TimeCreated = "2026-12-17T09:00:00Z";
    return item;
}

// Runs the handler's loop over the records; stop-on-first-hit as given.
struct LoopRun {
    OpenIocIndicator::List::Ptr indicators;
    unsigned asked;
};
// Tests that expect hits on more than one record pass "0", so that the loop goes on after the
// first.
LoopRun evaluateRecords(const std::vector<IndicatorSpec>& specs,
                        const std::vector<EventLogItem::Ptr>& records,
                        const std::string& stopOnFirstHit = "") {
    LoopRun run;
    run.indicators = zelvor::testing::makeIndicators(specs);
    boost::shared_ptr<FakeRecords> fake = boost::make_shared<FakeRecords>(records);
    // evaluateAgainst() takes a non-const reference to the interface pointer, so it needs a
    // variable of that type. The fake is kept beside it to read the count afterwards.
    IEventLogItemGenerator::Ptr generator = fake;
    EventLogItemHandler handler;
    handler.evaluateAgainst(
        generator, zelvor::testing::makeContext(zelvor::common::Clock::system(), stopOnFirstHit),
        run.indicators);
    run.asked = fake->asked;
    return run;
}

}  // namespace

// The needles sit on both sides of the limit. 65535 meets record 1's code, while 65536 is compared
// with the identifiers 131071 and 1073748860 and equals neither. Under condition '1', which
// negates, 65535 still goes to the code and leaves only record 2, but 65536 goes to the identifier
// and both records hit.
TEST(EventLogItem, EventCodeUpTo65535AndIdentifierAbove) {
    std::map<std::string, unsigned> fetches;
    // Low 16 bits 65535 with a high bit set, and 7036 with a high bit set.
    const std::vector<EventLogItem::Ptr> records = {record(1, 0x1FFFF, 0, fetches),
                                                    record(2, 0x40001B7C, 0, fetches)};
    const struct {
        char condition;
        const char* needle;
        std::vector<std::string> hits;
    } cases[] = {
        {'0', "65535", {"_H(evtcode0):EventLogItem (1): Code=65535 Id=131071"}},
        {'0', "65536", {}},
        {'0', "131071", {"_H(evtcode0):EventLogItem (1): Code=65535 Id=131071"}},
        {'0', "7036", {"_H(evtcode0):EventLogItem (2): Code=7036 Id=1073748860"}},
        {'0', "1073748860", {"_H(evtcode0):EventLogItem (2): Code=7036 Id=1073748860"}},
        {'1', "65535", {"_H(evtcode0):EventLogItem (2): Code=7036 Id=1073748860"}},
        {'1',
         "65536",
         {"_H(evtcode0):EventLogItem (1): Code=65535 Id=131071",
          "_H(evtcode0):EventLogItem (2): Code=7036 Id=1073748860"}},
    };
    for (const auto& c : cases) {
        const LoopRun run =
            evaluateRecords({{"evtcode0", {{'0', c.condition, c.needle}}}}, records, "0");
        EXPECT_EQ(c.hits, resultLinesOf(*run.indicators->front()))
            << c.condition << " " << c.needle;
    }
}

// The indicators name the message before the category, yet the table's order decides: the category
// is tested first.
TEST(EventLogItem, NothingIsFetchedAfterAFailingTerm) {
    std::map<std::string, unsigned> fetches;
    const std::vector<EventLogItem::Ptr> records = {
        record(1, 7036, 3, fetches), record(2, 7036, 4, fetches), record(3, 7036, 3, fetches)};
    // The category fails on every record before the message would be fetched.
    LoopRun run =
        evaluateRecords({{"failsfst", {{'5', '2', "started"}, {'2', '0', "9"}}}}, records);
    EXPECT_TRUE(resultLinesOf(*run.indicators->front()).empty());
    EXPECT_EQ(0u, fetches["Message"]);
    // Three records and the empty pointer: an indicator that merely fails stays open to the end.
    EXPECT_EQ(4u, run.asked);

    // Where the category holds, the message's fetch reports the term as not
    // implemented, once: the indicator is done.
    run = evaluateRecords({{"reaches0", {{'5', '2', "started"}, {'2', '0', "4"}}}}, records);
    EXPECT_EQ(std::vector<std::string>{"_U(reaches0):Indicator Item Not Yet Implemented: Message"},
              resultLinesOf(*run.indicators->front()));
    // Record 1 has category 3 and fails without a fetch. Record 2 has category 4, so its message
    // is fetched and raises.
    EXPECT_EQ(1u, fetches["Message"]);
    EXPECT_EQ(2u, run.asked);  // the loop stops once every indicator is done

    // The user comes last of all.
    run = evaluateRecords({{"userlast", {{'9', '0', "x"}, {'5', '0', "x"}}}}, records);
    EXPECT_EQ(0u, fetches["User"]);
    // The map is not reset between runs: this is the one fetch from before plus one now. The
    // message raises before the user's turn comes, although the indicator names the user first.
    EXPECT_EQ(2u, fetches["Message"]);
}

// 'C' has no step in the table. Records 1 and 3 pass the category term and raise the error, while
// record 2 fails it first and raises nothing. That makes two log entries, but a single result line
// on the indicator. Since the indicator is not marked done, the loop asks four times.
TEST(EventLogItem, UnknownCodeIsRetriedOnEveryRecordWhoseTermsHold) {
    std::map<std::string, unsigned> fetches;
    const std::vector<EventLogItem::Ptr> records = {
        record(1, 7036, 3, fetches), record(2, 7036, 4, fetches), record(3, 7036, 3, fetches)};
    LogCapture log;
    const LoopRun run =
        evaluateRecords({{"unknownC", {{'C', '0', "x"}, {'2', '0', "3"}}}}, records);
    EXPECT_EQ(std::vector<std::string>{"_W(unknownC):One or more terms not implemented"},
              resultLinesOf(*run.indicators->front()));
    EXPECT_FALSE(run.indicators->front()->isMarkedDone());
    EXPECT_EQ(4u, run.asked);
    EXPECT_EQ(2u, log.count("Caught unexpected evaluation error on indicator 'unknownC'"));
}

TEST(EventLogItem, AnIndicatorWithoutFieldsHitsEveryRecord) {
    std::map<std::string, unsigned> fetches;
    const std::vector<EventLogItem::Ptr> records = {record(1, 1, 0, fetches),
                                                    record(2, 2, 0, fetches)};
    const LoopRun run = evaluateRecords({{"nofields", {}}}, records, "0");
    EXPECT_EQ((std::vector<std::string>{"_H(nofields):EventLogItem (1): Code=1 Id=1",
                                        "_H(nofields):EventLogItem (2): Code=2 Id=2"}),
              resultLinesOf(*run.indicators->front()));
    // The hit text looks at the message too, but must not fetch it, so the map has no entry at
    // all.
    EXPECT_TRUE(fetches.empty());
}

// Contains terms ignore case, as "control" and "SPOOLER" show, and condition '3' is the negated
// form. Several terms on one code must hold together. The message is settled up front, so no case
// may leave a message on the indicator.
TEST(EventLogItem, TextAndDateTerms) {
    std::map<std::string, unsigned> fetches;
    EventLogItem::Ptr item = record(42, 7036, 0, fetches);
    *item->Message = "The Print Spooler service entered the running state.";
    const std::vector<EventLogItem::Ptr> records = {item};
    const struct {
        std::vector<FieldSpec> fields;
        bool hit;
    } cases[] = {
        {{{'A', '0', "2026-12-17T09:00:00Z"}}, true},
        {{{'A', '0', "2026-12-17T09:00:00"}}, false},  // our times always end with Z
        {{{'A', '2', "2026-12-17"}}, true},
        {{{'8', '2', "control"}, {'8', '2', "service"}}, true},  // both must hold
        {{{'8', '2', "control"}, {'8', '2', "kernel"}}, false},
        {{{'5', '2', "SPOOLER"}, {'7', '0', "42"}}, true},
        {{{'5', '3', "spooler"}}, false},
    };
    for (const auto& c : cases) {
        const LoopRun run = evaluateRecords({{"textdate", c.fields}}, records);
        EXPECT_EQ(c.hit, run.indicators->front()->hasHit()) << c.fields.front().needle;
        EXPECT_FALSE(run.indicators->front()->hasMessage()) << c.fields.front().needle;
    }
}

TEST(EventLogItem, HitTextAndShape) {
    std::map<std::string, unsigned> fetches;
    EventLogItem::Ptr item = record(42, 7036, 0, fetches);
    *item->Message = "Started.";
    EXPECT_EQ("EventLogItem (42): Code=7036 Id=7036 Started.", item->toStr());
    // Null is not the same as unsettled: the property is still set, but has no value to print, so
    // the blank before it goes as well.
    item->Message->setNull();
    EXPECT_EQ("EventLogItem (42): Code=7036 Id=7036", item->toStr());
    EXPECT_EQ("EventLogItem (5):", EventLogItem(5).toStr());
    EXPECT_TRUE(fetches.empty());  // the text fetches nothing
    EXPECT_EQ(14, item->numProperties());
    EXPECT_EQ("serialize not implemented", errorOf([&item] { item->serialize(); }));

    // The shared model: empty texts are null, except the user's.
    EventLogItem shared(1);
    *shared.Message = "";
    *shared.User = "";
    EXPECT_TRUE(shared.Message->isNull());
    EXPECT_FALSE(shared.User->isNull());
    // EventType has no term code, so no indicator can reach its callback and the test fetches it
    // directly.
    EXPECT_EQ("Indicator Item Not Yet Implemented: EventType",
              errorOf([&shared] { shared.EventType->maybeFetch(); }));
}

// The cases cover the edges: the last second of a day, a time before 1970, the leap day of 2000,
// and both sides of the signed 32-bit limit, 2147483647 and 2147483648.
TEST(TimeToISO8601, UtcText) {
    const struct {
        std::time_t time;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {86399, "1970-01-01T23:59:59Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {2147483647, "2038-01-19T03:14:07Z"},
        {2147483648LL, "2038-01-19T03:14:08Z"},
        {4102444800LL, "2100-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, time_t_ToISO8601(c.time)) << c.time;
    }
    // The largest 64-bit time lies in a year too big for the int that holds it, so gmtime_r
    // returns null.
    EXPECT_EQ("Unexpected failure converting to gmt",
              errorOf([] { time_t_ToISO8601(std::numeric_limits<std::time_t>::max()); }));
}

// Offsets are in seconds: 7 * 86400 = 604800 for the default, 30 * 60 = 1800, and 2 * 86400 =
// 172800. With "0s" the start is the clock's now itself.
TEST(EventLogItemHandler, LookBackFromTheContextsClock) {
    const boost::shared_ptr<ManualClock> clock = boost::make_shared<ManualClock>(1765962000);
    const struct {
        const char* feature;  // "" for none
        std::time_t since;
    } cases[] = {
        {"", 1765962000 - 604800},
        {"30m", 1765962000 - 1800},
        {"0s", 1765962000},
        {"2d", 1765962000 - 172800},
    };
    for (const auto& c : cases) {
        EvaluationContext::Ptr context = zelvor::testing::makeContext(clock);
        // Without a feature set, the handler has to fall back on its own seven days.
        if (*c.feature != '\0') {
            context->setFeature(boost::make_shared<features::HistoryLookbackFeature>(
                boost::make_shared<features::Feature>(features::Feature_HistoryLookback,
                                                      c.feature)));
        }
        EXPECT_EQ(c.since, EventLogItemHandler::lookbackStart(*context)) << c.feature;
    }
}
