/*
 * Drives the simulated host through the Win32 functions themselves and checks results, output
 * buffers and last errors. Each test first puts messages, variables, accounts or records into
 * host(), then makes its calls and compares. The fixture's format() runs the whole cycle of
 * loading a library, formatting one message and freeing both, and turns a failure into text so
 * that tables of cases can compare plain strings. The event log test depends on the order of its
 * reads, because the handle remembers its position between them.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "SimulatedHostGuard.hpp"

using zelvor::platform::sim::EventLogs;
using zelvor::platform::sim::pack_event_record;
using zelvor::platform::sim::sid_bytes;

namespace {

// The tests register their message tables under this path and format() loads the same one, so the
// two have to agree.
const char* const kLibrary = "C:\\Windows\\System32\\netmsg.dll";
const DWORD kFromModule =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM;

class SimulatedEventLogs : public zelvor::testing::SimulatedHostTest {
protected:
    // The message as the A form formats it from the library loaded as data;
    // "error <n>" when it fails.
    std::string format(DWORD id, const std::vector<const char*>& arguments,
                       DWORD flags = kFromModule | FORMAT_MESSAGE_ARGUMENT_ARRAY) {
        const HMODULE module = LoadLibraryExA(
            kLibrary, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        EXPECT_NE(nullptr, module);
        char* text = nullptr;
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer parameter is really the address of a
        // pointer to fill in, hence the cast. Flags passed to format() must therefore include it.
        const DWORD length = FormatMessageA(
            flags, module, id, 0, reinterpret_cast<LPSTR>(&text), 0,
            arguments.empty() ? nullptr : const_cast<const char**>(arguments.data()));
        // Saved before FreeLibrary, which may set a last error of its own.
        const DWORD error = GetLastError();
        FreeLibrary(module);
        if (length == 0) {
            return "error " + std::to_string(error);
        }
        // The text is copied before LocalFree releases the block that FormatMessageA allocated.
        const std::string out(text, length);
        LocalFree(text);
        return out;
    }
};

}  // namespace

// Inserts and escapes of a message table's texts; an insert string is
// copied as it is, never read for inserts of its own.
TEST_F(SimulatedEventLogs, FormatMessageFillsInsertsFromTheArgumentArray) {
    // Numbers for !d! and !u! travel in the pointer slots themselves, so -3 is a cast and not a
    // string. "%12x" shows that two digits are read as one insert number: the twelfth argument,
    // counted from 1, is "eleven". Error 87 is ERROR_INVALID_PARAMETER.
    const struct {
        const char* message;
        std::vector<const char*> arguments;
        const char* expected;
    } cases[] = {
        {"The %1 service entered the %2 state.",
         {"Spooler", "running"},
         "The Spooler service entered the running state."},
        {"%2!s! before %1", {"a", "b"}, "b before a"},
        {"count %1!d! and %2!u!",
         {reinterpret_cast<const char*>(-3), reinterpret_cast<const char*>(7)},
         "count -3 and 7"},
        {"100%% sure%nnext%0 never", {"x"}, "100% sure\r\nnext"},
        {"%%2313 stays", {"x"}, "%2313 stays"},
        {"verbatim: %1", {"%2 and %%"}, "verbatim: %2 and %%"},
        {"%12x",
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "eleven", "twelve"},
         "elevenx"},
        {"%1!z! unknown format", {"x"}, "error 87"},
        {"no argument array %1", {}, "error 87"},
    };
    host().messages.table(kLibrary);
    // Raised before each use, so the first message is 101 and no case can pick up the text of
    // another.
    DWORD id = 100;
    for (const auto& c : cases) {
        host().messages.table(kLibrary).text(++id, c.message);
        EXPECT_EQ(c.expected, format(id, c.arguments)) << c.message;
    }
}

TEST_F(SimulatedEventLogs, FormatMessageSearchesTheModuleThenTheSystem) {
    host().messages.table(kLibrary).text(1, "own");
    host().errors.text(2, "The system cannot find the file specified.\r\n");
    EXPECT_EQ("own", format(1, {}, kFromModule));
    EXPECT_EQ("The system cannot find the file specified.\r\n", format(2, {}, kFromModule));
    // 317 is ERROR_MR_MID_NOT_FOUND: neither table has id 4242. The call after it asks for id 2
    // without the system flag and fails the same way, as only the system table has that text. With
    // it format() has run four times, hence four loads.
    EXPECT_EQ("error 317", format(4242, {}, kFromModule));
    EXPECT_EQ("error 317",
              format(2, {}, FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE));
    // Only as a data file, and counted like every load.
    ASSERT_EQ(4u, host().modules.loads().size());
    EXPECT_TRUE(host().modules.loads().front().asDataFile);
}

TEST_F(SimulatedEventLogs, EnvironmentVariablesExpandByName) {
    host().environment.set("ProgramFiles", "C:\\Program Files");
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"%SystemRoot%\\System32\\a.dll", "C:\\Windows\\System32\\a.dll"},
        {"%systemroot%;%PROGRAMFILES%", "C:\\Windows;C:\\Program Files"},
        {"%Unset%\\%windir%", "%Unset%\\C:\\Windows"},
        {"50% of %", "50% of %"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // A null buffer asks only for the size; the second call passes exactly that size, the
        // smallest that may succeed.
        const DWORD needed = ExpandEnvironmentStringsA(c.text, nullptr, 0);
        ASSERT_EQ(std::strlen(c.expected) + 1, needed) << c.text;
        std::vector<char> out(needed);
        EXPECT_EQ(needed, ExpandEnvironmentStringsA(c.text, out.data(), needed));
        EXPECT_STREQ(c.expected, out.data());
    }
}

TEST_F(SimulatedEventLogs, AccountsAreNamedBySid) {
    host().accounts.account("S-1-5-21-7-1001", "HOST", "alice").account("S-1-5-18", "", "SYSTEM");
    std::string alice = sid_bytes("S-1-5-21-7-1001");
    std::string unknown = sid_bytes("S-1-5-21-7-1002");
    std::string invalid = alice;
    // The first byte is the revision, and only 1 is accepted.
    invalid[0] = 2;
    EXPECT_TRUE(IsValidSid(&alice[0]));
    EXPECT_FALSE(IsValidSid(&invalid[0]));

    WCHAR name[16];
    WCHAR domain[16];
    // Both lengths go in as room and come out as a result, so they are set again before a call
    // that relies on them.
    DWORD nameLength = 16, domainLength = 16;
    SID_NAME_USE use;
    ASSERT_TRUE(
        LookupAccountSidW(nullptr, &alice[0], name, &nameLength, domain, &domainLength, &use));
    EXPECT_EQ(std::wstring(L"alice"), std::wstring(name, nameLength));
    EXPECT_EQ(std::wstring(L"HOST"), std::wstring(domain, domainLength));
    std::string system = sid_bytes("S-1-5-18");
    nameLength = 16, domainLength = 16;
    ASSERT_TRUE(
        LookupAccountSidW(nullptr, &system[0], name, &nameLength, domain, &domainLength, &use));
    EXPECT_EQ(0u, domainLength);
    // Three characters cannot hold "alice" and its NUL, so the call fails although the domain
    // would fit, and it reports 6.
    nameLength = 3, domainLength = 16;
    EXPECT_FALSE(
        LookupAccountSidW(nullptr, &alice[0], name, &nameLength, domain, &domainLength, &use));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(6u, nameLength);
    // The domain length still holds the 5 reported for "HOST" by the failed call. That does no
    // harm, since an unknown SID is refused before the sizes are compared.
    nameLength = 16;
    EXPECT_FALSE(
        LookupAccountSidW(nullptr, &unknown[0], name, &nameLength, domain, &domainLength, &use));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NONE_MAPPED), GetLastError());
}

// Whole records in each batch, in either direction; a buffer too small for
// the next record asks for its size; the end of the log is its own error.
TEST_F(SimulatedEventLogs, ReadingFollowsThePlatformsProtocol) {
    EventLogs::Log& log = host().eventLogs.log("System");
    for (DWORD i = 1; i <= 3; ++i) {
        log.add(EventLogs::Record().id(i).at(1700000000 + i).from("Source").inserts({"one"}));
    }
    // The three records differ only in numbers of fixed width, so the size of the first serves for
    // all.
    const DWORD size = static_cast<DWORD>(pack_event_record(log.records()[0]).size());
    ASSERT_EQ(0u, size % 4);
    // Spelled in another case than the log's own name. Reading its records back below proves that
    // this log was opened and not the Application fallback.
    const HANDLE handle = OpenEventLogA(nullptr, "system");
    ASSERT_NE(nullptr, handle);
    std::vector<unsigned char> buffer(4096);
    DWORD read = 0, needed = 0;
    const DWORD backwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;
    // No whole record fits in 56 bytes. The failure must not move the position: the next read
    // still starts with record 3.
    EXPECT_FALSE(ReadEventLogA(handle, backwards, 0, buffer.data(), 56, &read, &needed));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(size, needed);
    // Room for two records and three bytes over, which stay unused because no record is split.
    ASSERT_TRUE(ReadEventLogA(handle, backwards, 0, buffer.data(), 2 * size + 3, &read, &needed));
    EXPECT_EQ(2 * size, read);
    EVENTLOGRECORD first;
    std::memcpy(&first, buffer.data(), sizeof first);
    EXPECT_EQ(3u, first.RecordNumber);
    EXPECT_EQ(3u, first.EventID);
    EXPECT_EQ(1700000003u, first.TimeGenerated);
    EXPECT_EQ(1u, first.NumStrings);
    EXPECT_EQ("one", std::string(reinterpret_cast<const char*>(&buffer[first.StringOffset])));
    ASSERT_TRUE(ReadEventLogA(handle, backwards, 0, buffer.data(), 4096, &read, &needed));
    EXPECT_EQ(size, read);
    EXPECT_FALSE(ReadEventLogA(handle, backwards, 0, buffer.data(), 4096, &read, &needed));
    EXPECT_EQ(static_cast<DWORD>(ERROR_HANDLE_EOF), GetLastError());
    EXPECT_TRUE(CloseEventLog(handle));

    host().faults.fail("OpenEventLogA", ERROR_ACCESS_DENIED).whenArgument("Security");
    EXPECT_EQ(nullptr, OpenEventLogA(nullptr, "Security"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}
