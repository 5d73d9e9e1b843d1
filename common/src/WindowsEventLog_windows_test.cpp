/*
 * Checks the event log reader against a simulated Windows host instead of the real system. Tests
 * plant log records and, where needed, registry values, message tables or accounts, then read
 * through WindowsEventLog and compare what comes back. The host is shared state within a test:
 * records pile up in its logs, and its call log shows which Windows functions were reached and
 * with what arguments. Whatever a read relies on has to be planted before it. Direction matters
 * too: after setReadBackwards the newest record comes first, without it the oldest.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ErrorOf.hpp"
#include "SimulatedHostGuard.hpp"
#include "WindowsEventLog.hpp"

using namespace zelvor::common;
using zelvor::platform::sim::EventLogs;
using zelvor::platform::sim::sid_bytes;
using zelvor::testing::errorOf;

namespace {

typedef EventLogs::Record Record;

// Ends in a backslash so that a source name can be appended directly. The branch belongs to the
// System log, so sources registered here go with records read from that log.
const char* const kSourceKey = "SYSTEM\\CurrentControlSet\\services\\eventlog\\System\\";

class EventLogReader : public zelvor::testing::SimulatedHostTest {
protected:
    // The registry value of a source that lists its libraries.
    void libraries(const std::string& source, const char* valueName, const std::string& list,
                   DWORD type = REG_EXPAND_SZ) {
        // The text is stored as UTF-16 with its terminating zero, as the registry keeps strings.
        // With the default type, %SystemRoot% in the list is a variable to expand.
        host()
            .registry.key(HKEY_LOCAL_MACHINE, kSourceKey + source)
            .value(valueName, type,
                   zelvor::platform::sim::utf16le(zelvor::platform::sim::widen(list) + L'\0'));
    }
    // The first record of the System log, read newest first, and what the
    // reader makes of it.
    std::string messageOf(const Record& record) {
        host().eventLogs.log("System").add(record);
        WindowsEventLog log("System");
        // A test may call this several times, and earlier records stay in the log. Reading
        // backwards makes the record just added the first one returned.
        log.setReadBackwards();
        const EVENTLOGRECORD* first = log.getNextRecord();
        EXPECT_NE(nullptr, first);
        // The expectation above does not stop the test, so a missing record yields an empty text
        // here instead of a null being passed on.
        return first ? log.getMessage(first) : "";
    }
    std::vector<DWORD> readSizes() const {
        std::vector<DWORD> sizes;
        for (const auto& call : host().log.calls("ReadEventLogA")) {
            // The fourth recorded argument is the buffer size the reader asked for.
            sizes.push_back(std::stoul(call.args.at(3)));
        }
        return sizes;
    }
};

// A record whose size is steered by one insert string of textSize characters; its event id repeats
// its number.
Record sized(DWORD number, size_t textSize) {
    Record record;
    record.number = number;
    record.eventId = number;
    record.source = "Source";
    record.strings = {std::string(textSize, 'x')};
    return record;
}

}  // namespace

TEST_F(EventLogReader, AnEmptyLogHasNoRecord) {
    host().eventLogs.log("Application");
    WindowsEventLog log("Application");
    log.setReadBackwards();
    EXPECT_EQ(nullptr, log.getNextRecord());
    EXPECT_EQ("Application", log.logName());
}

// The first read asks with 56 bytes and learns the size needed; the buffer
// grows in whole KiB to the largest record seen and holds as many whole
// records as fit, handed out newest first.
TEST_F(EventLogReader, BatchesGrowTheBufferInKibSteps) {
    EventLogs::Log& records = host().eventLogs.log("System");
    records.add(sized(1, 1500));
    for (DWORD n = 2; n <= 4; ++n) {
        records.add(sized(n, 100));
    }
    WindowsEventLog log("System");
    log.setReadBackwards();
    std::vector<DWORD> numbers;
    while (const EVENTLOGRECORD* record = log.getNextRecord()) {
        numbers.push_back(record->RecordNumber);
        // A reader that never reached the end would loop here forever, so the test aborts once
        // more than six reads were made.
        ASSERT_GE(6u, host().log.count("ReadEventLogA")) << "reads without end";
    }
    EXPECT_EQ((std::vector<DWORD>{4, 3, 2, 1}), numbers);
    // Traced: 56 is too small for record 4, and 1024 then takes records 4, 3 and 2. The next read
    // at 1024 cannot hold record 1 with its 1500 characters, 2048 can, and the last read at 2048
    // finds the end of the log.
    EXPECT_EQ((std::vector<DWORD>{56, 1024, 1024, 2048, 2048}), readSizes());
}

TEST_F(EventLogReader, ReadErrorsAndDamagedBatchesEndTheReading) {
    host().eventLogs.log("System").add(sized(1, 10));
    {
        // The first call is the 56-byte one that learns the size, so the fault strikes the second,
        // the read that should deliver the record.
        host().faults.fail("ReadEventLogA", ERROR_ACCESS_DENIED).onCall(2);
        WindowsEventLog log("System");
        EXPECT_EQ(0u, errorOf([&] { log.getNextRecord(); }).find("Failed to read record. "));
    }
    // Drops the fault and the records planted so far; otherwise the damaged record below would not
    // be the one that decides the outcome.
    host().reset();
    Record damaged;
    damaged.raw = zelvor::platform::sim::pack_event_record(sized(1, 10));
    // The length is the first field of an event record and is little-endian, so this changes its
    // low byte. 40 is less than the 56 bytes of the fixed part.
    damaged.raw[0] = 40;  // a length below the fixed part
    host().eventLogs.log("System").add(damaged);
    WindowsEventLog log("System");
    // The colon tells a damaged batch from a failed call, whose message has a full stop at this
    // place.
    EXPECT_EQ(0u, errorOf([&] { log.getNextRecord(); }).find("Failed to read record: "));
    // The log above is already open, so the fault meets the opening of Security.
    host().faults.fail("OpenEventLogA", ERROR_ACCESS_DENIED);
    EXPECT_EQ(0u, errorOf([] {
                      WindowsEventLog("Security");
                  }).find("Failed to open event log. Last Error Message: Access is denied."));
}

TEST_F(EventLogReader, EventTypesAreNamed) {
    // Types are matched as whole values, not as bits: 3 is Unknown although it equals Error and
    // Warning combined.
    const std::pair<WORD, const char*> names[] = {
        {0, "Unknown"},       {1, "Error"},         {2, "Warning"},       {3, "Unknown"},
        {4, "Informational"}, {8, "Audit Success"}, {16, "Audit Failure"}};
    for (const auto& name : names) {
        EXPECT_EQ(name.second, WindowsEventLog::getEventTypeName(name.first));
    }
}

// Message libraries named in the source's registry value, expanded and
// loaded as data; parameter references filled in from the parameter
// libraries.
TEST_F(EventLogReader, MessagesComeFromTheSourcesLibraries) {
    const std::string a = "C:\\Windows\\System32\\a.dll";
    const std::string b = "C:\\Windows\\System32\\b.dll";
    const std::string params = "C:\\Windows\\System32\\params.dll";
    host().messages.table(a).text(1, "only in a");
    host().messages.table(b).text(7036, "The %1 service entered the %2 state.%r%n");
    host().messages.table(b).text(4624, "Logon %1 with %2 and %3.");
    host().messages.table(params).text(2313, "word\r\n").text(5, "five");
    // The empty entry between the two semicolons must be skipped. Library a has no text 7036, so
    // the search has to go on to b. The line break that %r%n puts at the end is trimmed from the
    // result.
    libraries("Svc", "EventMessageFile",
              "%SystemRoot%\\System32\\a.dll;;%SystemRoot%\\System32\\b.dll");
    EXPECT_EQ("The Spooler service entered the running state.",
              messageOf(Record().id(7036).from("Svc").inserts({"Spooler", "running"})));

    // Inserts the record lacks read as empty; a reference stays without a
    // parameter library.
    EXPECT_EQ("Logon %%2313 with  and .",
              messageOf(Record().id(4624).from("Svc").inserts({"%%2313"})));
    libraries("Svc", "ParameterMessageFile", params);
    const struct {
        const char* insert;
        const char* expected;
    } references[] = {
        {"%%2313", "Logon word with  and ."},
        {"%%%5", "Logon %five with  and ."},
        {"%%77", "Logon %%77 with  and ."},
    };
    for (const auto& r : references) {
        EXPECT_EQ(r.expected, messageOf(Record().id(4624).from("Svc").inserts({r.insert})))
            << r.insert;
    }
    EXPECT_EQ("", messageOf(Record().id(4624).from("No such source")));
    for (const auto& load : host().modules.loads()) {
        // Loading as data lets the texts be read without running the library's code.
        EXPECT_TRUE(load.asDataFile) << load.name;
        EXPECT_EQ("LoadLibraryExA", load.call);
    }
}

TEST_F(EventLogReader, MessageFailuresAreErrorsOfTheirOwn) {
    host().messages.table("C:\\Windows\\System32\\a.dll").text(1, "one");
    libraries("Svc", "EventMessageFile", "%SystemRoot%\\System32\\a.dll");
    libraries("Gone", "EventMessageFile", "C:\\missing.dll");
    libraries("Number", "EventMessageFile", "", REG_DWORD);
    // Neither the library nor the system knows 4242.
    EXPECT_EQ("No configured resource dlls could resolve string for message: 4242",
              errorOf([&] { messageOf(Record().id(4242).from("Svc")); }));
    // Text 1 exists in a.dll, but Gone names another library. One that cannot be loaded is an
    // error, not an entry to skip.
    EXPECT_EQ(0u, errorOf([&] {
                      messageOf(Record().id(1).from("Gone"));
                  }).find("Failed to open resource dll. "));
    // A value that is no text names no library: an empty message.
    EXPECT_EQ("", messageOf(Record().id(1).from("Number")));
}

TEST_F(EventLogReader, CategoriesComeFromTheCategoryLibraries) {
    host().messages.table("C:\\Windows\\System32\\cat.dll").text(3, "Logon\r\n");
    libraries("Svc", "CategoryMessageFile", "C:\\Windows\\System32\\cat.dll");
    Record record = Record().id(1).from("Svc");
    record.category = 3;
    host().eventLogs.log("System").add(record);
    record.category = 0;
    host().eventLogs.log("System").add(record);
    WindowsEventLog log("System");
    // The direction was not set, so the record added first, with category 3, arrives first.
    const EVENTLOGRECORD* first = log.getNextRecord();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("Logon", log.getCategoryName(first));
    const size_t registryCalls = host().log.count("RegOpenKeyExA");
    const EVENTLOGRECORD* second = log.getNextRecord();
    ASSERT_NE(nullptr, second);
    EXPECT_EQ("", log.getCategoryName(second));
    // Category 0 means no category: the name is empty without a look into the registry, so the
    // count has not moved.
    EXPECT_EQ(registryCalls, host().log.count("RegOpenKeyExA"));
}

TEST_F(EventLogReader, UsersAreNamedFromTheirSids) {
    host()
        .accounts.account("S-1-5-21-7-1001", "HOST", "alice")
        .account("S-1-5-21-7-500", "", "root");
    std::string invalid = sid_bytes("S-1-5-21-7-1001");
    // The first byte of a SID is its revision, which has to be 1.
    invalid[0] = 2;
    // The whole SID takes 20 bytes: 8 for the head and 4 for each of its three sub-authorities.
    // Twelve bytes end after the first of them, while the head still announces three.
    const std::string truncated = sid_bytes("S-1-5-21-7-1001").substr(0, 12);
    const struct {
        std::string sid;
        const char* user;
    } cases[] = {
        {"", "(none)"},
        {invalid, "(none)"},
        {truncated, "(none)"},
        {sid_bytes("S-1-5-21-7-1001"), "HOST\\alice"},
        {sid_bytes("S-1-5-21-7-500"), "root"},
        {sid_bytes("S-1-5-21-7-9"), "(error)"},
    };
    for (const auto& c : cases) {
        Record record = Record().id(1);
        record.sid = c.sid;
        host().eventLogs.log("System").add(record);
    }
    WindowsEventLog log("System");
    // Records are read oldest first, so they line up with the cases in the order they were added.
    for (const auto& c : cases) {
        const EVENTLOGRECORD* record = log.getNextRecord();
        ASSERT_NE(nullptr, record);
        const auto sid = WindowsEventLog::getUserSid(record);
        std::string user = sid ? "" : "(none)";
        if (sid) {
            try {
                user = WindowsEventLog::resolveUserName(sid);
            } catch (const Exception& e) {
                EXPECT_EQ(0u, std::string(e.what()).find("Failed to lookup sid. "));
                user = "(error)";
            }
        }
        EXPECT_EQ(c.user, user);
    }
}
