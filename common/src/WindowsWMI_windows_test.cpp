/*
 * Runs the WMI query helpers against a simulated host, where tests plant objects and property
 * values, make named calls fail, and then count calls and unreleased COM objects and strings. A
 * query goes through forEachWMIObject, which hands each object to a callback, and the typed
 * getters read properties inside that callback. The fixture turns an exception from a query into
 * text, or carries one value out of the callback. The COM security set-up is remembered across
 * queries within the process, so a test that needs it to run again must forget that state first.
 */
#include "WindowsWMI.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AssertionHandler.hpp"
#include "Exception.hpp"
#include "LogCapture.hpp"
#include "SimulatedHostGuard.hpp"
#include "WindowsErrorException.hpp"

using namespace zelvor::common;
using zelvor::testing::LogCapture;
using zelvor::testing::SimulatedHostTest;

namespace {

class WindowsWMI : public SimulatedHostTest {
protected:
    // The text of what the query raised; "" when it raised nothing.
    std::string failureOf(const std::function<void(IWbemClassObject*)>& each,
                          const std::string& query = "SELECT * FROM Win32_UserAccount") {
        try {
            forEachWMIObject(query, each);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    // The one Win32_OperatingSystem object, read by `read`.
    template <class Read>
    auto readSystem(Read read) -> decltype(read(nullptr)) {
        // Value-initialized, so a query that yields no object gives 0 or an empty string. The null
        // in decltype is never passed to the reader, since decltype does not evaluate its operand.
        decltype(read(nullptr)) value{};
        forEachWMIObject("SELECT * FROM Win32_OperatingSystem",
                         [&](IWbemClassObject* object) { value = read(object); });
        return value;
    }
};

// Builds the expected text with the exception class itself, so the tests check message and status
// without spelling out the format. The cast turns the signed HRESULT into a DWORD with the same
// bits.
std::string windowsError(const std::string& message, HRESULT status) {
    return WindowsErrorException(message, static_cast<DWORD>(status)).what();
}

}  // namespace

// The cases follow the order in which a query makes its calls, so each one fails with all earlier
// steps already done and their objects to release. Set-up steps fail before any object is
// delivered, hence their empty name lists.
TEST_F(WindowsWMI, AFailureAtEachStepNamesItAndReleasesEverything) {
    host().wmi.add("Win32_UserAccount").set("Name", "alice");
    host().wmi.add("Win32_UserAccount").set("Name", "bob");
    const struct {
        const char* call;
        HRESULT status;
        std::string message;
        std::vector<std::string> read;  // names read before the failure
    } cases[] = {
        {"CoInitialize", E_OUTOFMEMORY, "Failed to init COM", {}},
        {"CoInitializeSecurity", E_ACCESSDENIED, "Failed to init COM security", {}},
        {"CoCreateInstance", REGDB_E_CLASSNOTREG, "COM failure creating instance", {}},
        {"IWbemLocator::ConnectServer",
         static_cast<HRESULT>(WBEM_E_ACCESS_DENIED),
         "Failed to connect to WMI",
         {}},
        {"CoSetProxyBlanket", E_INVALIDARG, "Failed to set proxy blanket", {}},
        {"IWbemServices::ExecQuery",
         static_cast<HRESULT>(WBEM_E_SHUTTING_DOWN),
         "WMI Enumeration failure",
         {}},
        {"IEnumWbemClassObject::Next",
         static_cast<HRESULT>(WBEM_E_FAILED),
         "WMI Enumeration failure",
         {"alice"}},
        {"IWbemClassObject::Get",
         static_cast<HRESULT>(WBEM_E_NOT_FOUND),
         "Failed to fetch property from process object",
         {"alice"}},
    };
    for (const auto& c : cases) {
        // The first object goes through; the failure comes at the second
        // call of the step (the only one for the set-up steps).
        host().wmi.state = {};
        // Makes this case start like a new process, so the security step is attempted again
        // instead of being taken as done.
        COMBasedWMIHelper::forgetProcessState();
        // The call log keeps growing from case to case, so the failing call is numbered from the
        // count so far. In the last case the one before it has already made one Get, for alice;
        // before is 1 and the fault falls on call 3, which is the Get for bob.
        const unsigned int before = static_cast<unsigned int>(host().log.count(c.call));
        host().faults.reset();
        host().faults.answer(c.call, c.status).onCall(before + (c.read.empty() ? 1 : 2));
        std::vector<std::string> read;
        // A name is stored only after its getter returns. When Get fails for bob, the exception
        // leaves the callback before push_back, and the list stays at alice.
        EXPECT_EQ(windowsError(c.message, c.status), failureOf([&read](IWbemClassObject* object) {
                      read.push_back(getWMIStringProperty(object, L"Name"));
                  }))
            << c.call;
        EXPECT_EQ(c.read, read) << c.call;
        // Checked after the exception has left the query, so everything acquired before the
        // failing step must have been released during unwinding.
        EXPECT_EQ(0u, host().wmi.openComObjects()) << c.call;
        EXPECT_EQ(0u, host().wmi.openComStrings()) << c.call;
    }
    // Nothing planted: both accounts.
    host().faults.reset();
    // The process state is not forgotten here, so this query also shows that a failed one does not
    // spoil the next.
    std::vector<std::string> read;
    EXPECT_EQ("", failureOf([&read](IWbemClassObject* object) {
                  read.push_back(getWMIStringProperty(object, L"Name"));
              }));
    EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), read);
    // COM is never taken down.
    EXPECT_EQ(0u, host().log.count("CoUninitialize"));
}

// Three helpers are constructed: the first fails at the security call, the second repeats it with
// success, the third skips it. That makes three CoInitialize calls but two CoInitializeSecurity
// calls. No query runs, so the connection calls checked below come from the constructor.
TEST_F(WindowsWMI, SecurityIsSetOnceAfterItSucceeds) {
    host().faults.answer("CoInitializeSecurity", E_ACCESSDENIED).onCall(1);
    EXPECT_THROW(COMBasedWMIHelper(), WindowsErrorException);
    { COMBasedWMIHelper tried; }  // tried again, and set
    { COMBasedWMIHelper again; }  // COM already set up (S_FALSE): no new attempt
    EXPECT_EQ(2u, host().log.count("CoInitializeSecurity"));
    EXPECT_EQ(3u, host().log.count("CoInitialize"));
    EXPECT_EQ(0u, host().wmi.openComObjects());
    // The connection asks as the platform documents.
    const auto security = host().log.calls("CoInitializeSecurity").back().args;
    EXPECT_EQ((std::vector<std::string>{"-1", "0", "3", "0"}), security);
    const auto blanket = host().log.calls("CoSetProxyBlanket").back().args;
    // The first recorded argument is left out of the comparison; the other five must match
    // exactly.
    EXPECT_EQ((std::vector<std::string>{"10", "0", "3", "3", "0"}),
              std::vector<std::string>(blanket.begin() + 1, blanket.end()));
    EXPECT_EQ((std::vector<std::string>{"ROOT\\CIMV2"}),
              host().log.calls("IWbemLocator::ConnectServer").back().args);
}

// The numbers sit where a narrower or signed type would spoil them. Cut to 32 bits, 4294967296123
// would become 123; as signed values, 65535 would read as -1 in 16 bits and 200 as -56 in 8 bits.
// The accented name checks that UTF-8 text survives the trip through wide strings.
TEST_F(WindowsWMI, TypedReadersTakeValuesWhole) {
    host()
        .wmi.add("Win32_OperatingSystem")
        .set("FreePhysicalMemory", "4294967296123")
        .set("ServicePackMajorVersion", "65535")
        .set("Name", "Windows \xC3\xA9t\xC3\xA9")
        .set("InstallDate", "20150731120000.000000-420");
    host()
        .wmi.add("Win32_ComputerSystem")
        .set("NumberOfProcessors", "4294967295")
        .set("PartOfDomain", "TRUE");
    host().wmi.add("Win32_UserAccount").set("SIDType", "200");
    EXPECT_EQ(4294967296123ULL, readSystem([](IWbemClassObject* o) {
                  return getWMIUInt64Property(o, L"FreePhysicalMemory");
              }));
    EXPECT_EQ(65535, readSystem([](IWbemClassObject* o) {
                  return getWMIUInt16Property(o, L"ServicePackMajorVersion");
              }));
    EXPECT_EQ("Windows \xC3\xA9t\xC3\xA9",
              readSystem([](IWbemClassObject* o) { return getWMIStringProperty(o, L"Name"); }));
    // Offset ignored: the fields as they stand.
    EXPECT_DOUBLE_EQ(42216.5, readSystem([](IWbemClassObject* o) {
                         return getWMIDateTimeProperty(o, L"InstallDate");
                     }));
    // These start at values that differ from the planted ones, so a callback that never ran would
    // fail the checks.
    uint32_t processors = 0;
    bool partOfDomain = false;
    forEachWMIObject("SELECT * FROM Win32_ComputerSystem", [&](IWbemClassObject* o) {
        processors = getWMIUInt32Property(o, L"NumberOfProcessors");
        partOfDomain = getWMIBoolProperty(o, L"PartOfDomain");
    });
    EXPECT_EQ(4294967295u, processors);
    EXPECT_TRUE(partOfDomain);
    uint8_t sidType = 0;
    forEachWMIObject("SELECT * FROM Win32_UserAccount",
                     [&](IWbemClassObject* o) { sidType = getWMIUInt8Property(o, L"SIDType"); });
    EXPECT_EQ(200, sidType);
    EXPECT_EQ(0u, host().wmi.openComStrings());
}

// The object is added without properties, so each getter meets a null value and must return an
// empty string or zero instead of raising. A null date therefore reads the same as the real date
// 0.0, which is 1899-12-30.
TEST_F(WindowsWMI, NullPropertiesReadAsNothing) {
    host().wmi.add("Win32_OperatingSystem");
    LogCapture log;
    EXPECT_EQ("", readSystem([](IWbemClassObject* o) {
                  return getWMIStringProperty(o, L"Organization");
              }));
    EXPECT_TRUE(log.contains("Got a null value string for: 'Organization'"));
    EXPECT_EQ(0u, readSystem([](IWbemClassObject* o) {
                  return getWMIUInt64Property(o, L"FreePhysicalMemory");
              }));
    EXPECT_EQ(0, readSystem([](IWbemClassObject* o) {
                  return getWMIUInt16Property(o, L"ServicePackMinorVersion");
              }));
    EXPECT_EQ(0.0, readSystem([](IWbemClassObject* o) {
                  return getWMIDateTimeProperty(o, L"InstallDate");
              }));
}

TEST_F(WindowsWMI, MalformedTextRaisesTheProjectsException) {
    for (const char* text : {"", "12 kB", "-1", "18446744073709551616", "0x10"}) {
        // Leaves one object per pass. Otherwise an earlier malformed text could raise the
        // exception and hide that the current one was accepted.
        host().reset();
        // 18446744073709551616 is 2^64, one more than the type can hold; the other texts are
        // empty, signed, hexadecimal or followed by a unit.
        host().wmi.add("Win32_OperatingSystem").raw("FreePhysicalMemory", text);
        EXPECT_THROW(readSystem([](IWbemClassObject* o) {
                         return getWMIUInt64Property(o, L"FreePhysicalMemory");
                     }),
                     Exception)
            << text;
    }
    // Beyond the empty text and the wrong layout, these lack the offset, have 13 digits instead of
    // 14 before the point, put asterisks for the date, or name month 13 or hour 25.
    for (const char* text :
         {"", "2015-07-31 12:00:00", "20150731120000.000000", "2015073112000.000000+000",
          "********000000.000000+000", "20151331120000.000000+000", "20150731250000.000000+000"}) {
        host().reset();
        host().wmi.add("Win32_OperatingSystem").raw("InstallDate", text);
        EXPECT_THROW(readSystem([](IWbemClassObject* o) {
                         return getWMIDateTimeProperty(o, L"InstallDate");
                     }),
                     Exception)
            << text;
    }
    EXPECT_EQ(0u, host().wmi.openComObjects());
    EXPECT_EQ(0u, host().wmi.openComStrings());
}

// For a negative date the whole part counts days back, but the fraction still counts forward from
// midnight: -1.25 is 1899-12-29 at 06:00, not 1899-12-28 at 18:00. In the last row .99998 of a day
// is 86398.27 seconds, giving 23:59:58.
TEST_F(WindowsWMI, DatesAsText) {
    const struct {
        double date;
        const char* text;
    } cases[] = {
        {42216.5, "2015-07-31T12:00:00Z"},
        {0.0, "1899-12-30T00:00:00Z"},
        {-1.25, "1899-12-29T06:00:00Z"},
        {2958465.99998, "9999-12-31T23:59:58Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, variantTimeToISO8601(c.date)) << c.date;
    }
    // The first value is the day after 9999-12-31, the second the day before the earliest date the
    // format allows, in year 100, and the third is far outside both limits.
    for (double bad : {2958466.0, -657435.0, 1e300}) {
        try {
            variantTimeToISO8601(bad);
            ADD_FAILURE() << bad;
        } catch (const Exception& error) {
            EXPECT_STREQ("Could not convert invalid date to string", error.what());
        }
    }
}

// Reading a string property as a 32-bit number fails an assertion and exits instead of throwing,
// so the statement runs in a child process and the test program survives. In the message, 19 is
// the type the getter wants and 8 the type that Name has.
TEST_F(WindowsWMI, AReaderOfTheWrongTypeEndsTheProgram) {
    host().wmi.add("Win32_OperatingSystem").set("Name", "Windows");
    // The handler writes its line on standard output; the check reads
    // standard error.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            readSystem([](IWbemClassObject* o) { return getWMIUInt32Property(o, L"Name"); });
        },
        ::testing::ExitedWithCode(assertionExitStatus()),
        "Unexpected assertion \\(.*WindowsWMI_windows.cpp [0-9]+\\): \\[false\\]: "
        "Unexpected CIMTYPE. Expected: 19 actual: 8");
}
