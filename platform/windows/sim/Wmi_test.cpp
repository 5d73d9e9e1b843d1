/*
 * Checks a simulated WMI from three sides: the parser and pattern matcher for its query language,
 * the COM objects that answer queries, and the builders that describe the host. A test plants
 * objects or a process through host(), then reads them back by the path a real client takes:
 * ExecQuery gives an enumerator, Next gives objects, and Get gives a VARIANT. One fixture arrives
 * with COM started and a connection open. The other leaves COM alone, so the setup statuses can be
 * seen from the start. Nearby Windows calls for dates, time pictures and the system version are
 * tested against the same host.
 */
#include <gtest/gtest.h>
#include <wbemidl.h>
#include <windows.h>

#include <boost/property_tree/ptree.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "SimInternal.hpp"
#include "SimulatedHostGuard.hpp"
#include "Wql.hpp"

using zelvor::platform::sim::narrow;
using zelvor::platform::sim::parse_wql;
using zelvor::platform::sim::widen;
using zelvor::platform::sim::wql_like;
using zelvor::platform::sim::WqlError;
using zelvor::platform::sim::WqlQuery;
using zelvor::testing::SimulatedHostTest;

namespace {

// A caller of the COM interfaces, releasing what it is given.
class SimulatedWmi : public SimulatedHostTest {
protected:
    // COM has to be started first: without CoInitialize, creating the locator gives
    // CO_E_NOTINITIALIZED. The services pointer in turn can only come from the locator.
    void SetUp() override {
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IWbemLocator, reinterpret_cast<LPVOID*>(&locator)));
        // ConnectServer takes a BSTR, which stores its length in front of the text, so a plain
        // wide literal will not do. The caller still owns the string after the call and frees it.
        BSTR resource = SysAllocString(L"ROOT\\CIMV2");
        ASSERT_EQ(S_OK, locator->ConnectServer(resource, nullptr, nullptr, nullptr, 0, nullptr,
                                               nullptr, &services));
        SysFreeString(resource);
    }
    // Releases what SetUp obtained, in reverse order. Enumerators and objects belong to the test
    // that asked for them and must be gone by then.
    void TearDown() override {
        services->Release();
        locator->Release();
    }

    // ExecQuery's status, with the enumerator in `out` (null on failure).
    HRESULT query(const std::string& text, IEnumWbemClassObject*& out,
                  const wchar_t* language = L"WQL") {
        // Both strings stay the caller's whether the query succeeds or fails, so the status is
        // kept in a local until they are freed.
        BSTR lang = SysAllocString(language);
        BSTR wql = SysAllocString(widen(text).c_str());
        // A forward-only enumerator can be walked once; a test that wants a second pass runs the
        // query again.
        const HRESULT status =
            services->ExecQuery(lang, wql, WBEM_FLAG_FORWARD_ONLY, nullptr, &out);
        SysFreeString(lang);
        SysFreeString(wql);
        return status;
    }

    // The value of one property of every object the query gives, as text
    // ("null" for none; numbers in decimal; a COM string's text).
    std::vector<std::string> column(const std::string& wql, const wchar_t* property) {
        // Meant for queries that succeed; those expected to fail go through query() directly. The
        // checks are EXPECT because gtest's ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        IEnumWbemClassObject* enumerator = nullptr;
        EXPECT_EQ(S_OK, query(wql, enumerator));
        std::vector<std::string> values;
        for (;;) {
            IWbemClassObject* object = nullptr;
            ULONG returned = 0;
            const HRESULT status = enumerator->Next(WBEM_INFINITE, 1, &object, &returned);
            // The count ends the loop, not the sign of the status: WBEM_S_FALSE is a success code,
            // so a SUCCEEDED test would never stop. As one object is asked for at a time, fewer
            // than asked means none.
            if (returned == 0) {
                EXPECT_EQ(WBEM_S_FALSE, status);
                break;
            }
            VARIANT value;
            VariantInit(&value);
            CIMTYPE type = 0;
            EXPECT_EQ(S_OK, object->Get(property, 0, &value, &type, nullptr));
            // The text is copied out before VariantClear, which frees the string when the value is
            // a BSTR.
            values.push_back(text(value));
            VariantClear(&value);
            object->Release();
        }
        enumerator->Release();
        return values;
    }

    // Turns a VARIANT into text by its actual type tag, so tests can compare all types as strings.
    static std::string text(const VARIANT& value) {
        switch (value.vt) {
            case VT_NULL:
                return "null";
            case VT_BSTR:
                return narrow(value.bstrVal);
            case VT_I4:
                return std::to_string(value.lVal);
            // bVal is an unsigned char, which promotes to int here, so 255 becomes "255" and not a
            // single character.
            case VT_UI1:
                return std::to_string(value.bVal);
            // VARIANT_TRUE is -1, not 1, hence the comparison with the constant.
            case VT_BOOL:
                return value.boolVal == VARIANT_TRUE ? "TRUE" : "FALSE";
            default:
                // An unexpected type becomes visible in the failure message, for example "vt 5"
                // for a double, instead of passing for a value.
                return "vt " + std::to_string(value.vt);
        }
    }

    // Both are owned references, taken in SetUp and given back in TearDown.
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
};

// The area's builders and the calls beside the COM objects.
class WmiArea : public SimulatedHostTest {};

}  // namespace

// The rows mix the case of SELECT, FROM, WHERE and LIKE, since keywords are matched without regard
// to case, while class and property names keep the spelling of the query.
TEST(Wql, TheShapesTheCodeSends) {
    typedef WqlQuery::Condition C;
    const struct {
        std::string text;
        std::string className;
        std::vector<std::string> columns;
        // When false, the four fields after it are fillers and are not compared.
        bool where;
        std::string property;
        C::Op op;
        C::Kind kind;
        // The value after parsing, always as text: the number 4 is "4" and True becomes "TRUE".
        // Escapes are resolved, so the two backslashes that WQL needs in the PathName pattern come
        // out as one.
        std::string value;
    } cases[] = {
        {"SELECT * FROM Win32_BIOS", "Win32_BIOS", {}, false, "", C::Op::Equals, C::Kind::Text, ""},
        {"SELECT Name, ProcessorType FROM Win32_Processor",
         "Win32_Processor",
         {"Name", "ProcessorType"},
         false,
         "",
         C::Op::Equals,
         C::Kind::Text,
         ""},
        {"SELECT * FROM Win32_UserAccount Where LocalAccount=True",
         "Win32_UserAccount",
         {},
         true,
         "LocalAccount",
         C::Op::Equals,
         C::Kind::Boolean,
         "TRUE"},
        {"SELECT * FROM Win32_Service where name = 'EAFRCLIMANAGER'",
         "Win32_Service",
         {},
         true,
         "name",
         C::Op::Equals,
         C::Kind::Text,
         "EAFRCLIMANAGER"},
        {"Select * from Win32_SystemDriver where PathName like '%\\\\EARSFltr.sys'",
         "Win32_SystemDriver",
         {},
         true,
         "PathName",
         C::Op::Like,
         C::Kind::Text,
         "%\\EARSFltr.sys"},
        {"select * from Win32_UserAccount where Name = \"O\\'Hara\\\"s\"",
         "Win32_UserAccount",
         {},
         true,
         "Name",
         C::Op::Equals,
         C::Kind::Text,
         "O'Hara\"s"},
        {"SELECT ProcessId FROM Win32_Process WHERE ProcessId = 4",
         "Win32_Process",
         {"ProcessId"},
         true,
         "ProcessId",
         C::Op::Equals,
         C::Kind::Number,
         "4"},
    };
    for (const auto& c : cases) {
        const WqlQuery q = parse_wql(c.text);
        EXPECT_EQ(c.className, q.className) << c.text;
        EXPECT_EQ(c.columns, q.columns) << c.text;
        // Fatal on a mismatch, because the block below dereferences q.where.
        ASSERT_EQ(c.where, static_cast<bool>(q.where)) << c.text;
        if (c.where) {
            EXPECT_EQ(c.property, q.where->property) << c.text;
            EXPECT_EQ(c.op, q.where->op) << c.text;
            EXPECT_EQ(c.kind, q.where->kind) << c.text;
            EXPECT_EQ(c.value, q.where->value) << c.text;
        }
    }
    // Each text breaks the grammar in one place, such as a missing FROM, a comma with no column
    // after it, an unclosed quote, LIKE with a number, or words left over at the end.
    for (const char* bad :
         {"", "SELECT", "SELECT * Win32_BIOS", "SELECT * FROM", "SELECT Name, FROM Win32_BIOS",
          "SELECT * FROM Win32_BIOS WHERE", "SELECT * FROM Win32_BIOS WHERE Name = 'open",
          "SELECT * FROM Win32_BIOS WHERE Name LIKE 3", "SELECT * FROM Win32_BIOS trailing",
          "DELETE FROM Win32_BIOS"}) {
        try {
            parse_wql(bad);
            // Reached only if the parser accepted the text; without this line a wrongly accepted
            // query would pass unnoticed.
            ADD_FAILURE() << bad;
        } catch (const WqlError& error) {
            // The exception carries the status that a caller of ExecQuery sees for the same
            // malformed text.
            EXPECT_EQ(WBEM_E_INVALID_QUERY, error.status) << bad;
        }
    }
}

// The pattern must cover the whole text and ignores case. % stands for any run, even an empty one,
// _ for exactly one character, and [a-c] or [^a-c] for one character inside or outside the range.
// The backslash in "%\EARSFltr.sys" is literal, so a bare file name does not match. Patterns here
// are in their parsed form, with a single backslash.
TEST(Wql, LikePatterns) {
    const struct {
        const char* text;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"C:\\Windows\\system32\\drivers\\EARSFltr.sys", "%\\EARSFltr.sys", true},
        {"C:\\drivers\\earsfltr.SYS", "%\\EARSFltr.sys", true},
        {"C:\\drivers\\xEARSFltr.sys", "%\\EARSFltr.sys", false},
        {"EARSFltr.sys", "%\\EARSFltr.sys", false},
        {"abc", "a_c", true},
        {"ac", "a_c", false},
        {"abc", "a[a-c]c", true},
        {"adc", "a[^a-c]c", true},
        {"abc", "a[^a-c]c", false},
        {"", "%", true},
        {"abc", "%b%", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.matches, wql_like(c.text, c.pattern)) << c.text << " LIKE " << c.pattern;
    }
}

// The declared CIM type and the delivered VARIANT type differ for some properties: a uint16
// arrives as VT_I4 and a uint64 as decimal text. A property without a value still reports its CIM
// type, with VT_NULL as the value.
TEST_F(SimulatedWmi, ValuesArriveAsThePlatformDeliversThem) {
    // The numbers are the largest their types hold, so a delivery that is too narrow or signed
    // shows up: 65535 in a signed 16-bit value would read as -1.
    host()
        .wmi.add("Win32_OperatingSystem")
        .set("Name", "Windows|C:\\Windows")
        .set("ServicePackMajorVersion", "65535")
        .set("FreePhysicalMemory", "18446744073709551615")
        .set("InstallDate", "20150731120000.000000-420");
    host().wmi.add("Win32_UserAccount").set("SIDType", "255").set("Lockout", "true");
    const struct {
        const char* wql;
        const wchar_t* property;
        CIMTYPE type;
        VARTYPE vt;
        std::string value;
    } cases[] = {
        {"SELECT * FROM Win32_OperatingSystem", L"Name", CIM_STRING, VT_BSTR,
         "Windows|C:\\Windows"},
        {"SELECT * FROM Win32_OperatingSystem", L"ServicePackMajorVersion", CIM_UINT16, VT_I4,
         "65535"},
        {"SELECT * FROM Win32_OperatingSystem", L"FreePhysicalMemory", CIM_UINT64, VT_BSTR,
         "18446744073709551615"},
        {"SELECT * FROM Win32_OperatingSystem", L"InstallDate", CIM_DATETIME, VT_BSTR,
         "20150731120000.000000-420"},
        {"SELECT * FROM Win32_OperatingSystem", L"organization", CIM_STRING, VT_NULL, "null"},
        {"SELECT * FROM Win32_UserAccount", L"SIDType", CIM_UINT8, VT_UI1, "255"},
        {"SELECT * FROM Win32_UserAccount", L"Lockout", CIM_BOOLEAN, VT_BOOL, "TRUE"},
        {"SELECT * FROM Win32_UserAccount", L"AccountType", CIM_UINT32, VT_NULL, "null"},
    };
    for (const auto& c : cases) {
        // Every row runs its own query, because the enumerator cannot be rewound.
        IEnumWbemClassObject* enumerator = nullptr;
        ASSERT_EQ(S_OK, query(c.wql, enumerator));
        IWbemClassObject* object = nullptr;
        ULONG returned = 0;
        ASSERT_EQ(WBEM_S_NO_ERROR, enumerator->Next(WBEM_INFINITE, 1, &object, &returned));
        VARIANT value;
        VariantInit(&value);
        CIMTYPE type = 0;
        EXPECT_EQ(S_OK, object->Get(c.property, 0, &value, &type, nullptr));
        EXPECT_EQ(c.type, type) << narrow(c.property);
        EXPECT_EQ(c.vt, value.vt) << narrow(c.property);
        EXPECT_EQ(c.value, text(value)) << narrow(c.property);
        VariantClear(&value);
        object->Release();
        enumerator->Release();
    }
    // The counts are taken after the loop has released everything, so a higher number means a
    // reference was leaked along the way.
    EXPECT_EQ(2u, host().wmi.openComObjects());  // the locator and the services
    // Zero holds only if the strings from SetUp, from query() and from each Get were all freed.
    EXPECT_EQ(0u, host().wmi.openComStrings());
}

TEST_F(SimulatedWmi, QueriesSelectAndFilter) {
    host().wmi.add("Win32_UserAccount").set("Name", "alice").set("LocalAccount", "TRUE");
    host().wmi.add("Win32_UserAccount").set("Name", "CORP\\bob").set("LocalAccount", "FALSE");
    host().wmi.add("Win32_UserAccount").set("Name", "nobody");  // LocalAccount null
    host().wmi.add("Win32_SystemDriver").set("PathName", "C:\\Windows\\drivers\\EARSFltr.sys");
    host().wmi.add("Win32_Service").set("Name", "eafrclimanager");
    // A null matches neither truth value: "nobody" is absent from this result and from the FALSE
    // one below, and appears only when there is no WHERE.
    EXPECT_EQ((std::vector<std::string>{"alice"}),
              column("SELECT * FROM Win32_UserAccount Where LocalAccount=True", L"Name"));
    EXPECT_EQ((std::vector<std::string>{"CORP\\bob"}),
              column("SELECT * FROM Win32_UserAccount Where LocalAccount = FALSE", L"Name"));
    // Without a filter, objects come in the order they were added.
    EXPECT_EQ((std::vector<std::string>{"alice", "CORP\\bob", "nobody"}),
              column("SELECT Name FROM Win32_UserAccount", L"Name"));
    // Four backslashes in the C++ literal are two in the WQL text and one in the parsed pattern,
    // which matches the one before the file name.
    EXPECT_EQ(1u, column("Select * from Win32_SystemDriver where PathName like '%\\\\EARSFltr.sys'",
                         L"PathName")
                      .size());
    // Both the property name and the compared text match without regard to case.
    EXPECT_EQ(1u,
              column("SELECT * FROM Win32_Service where name = 'EAFRCLIMANAGER'", L"Name").size());
    // A known class with no objects is a successful query with no rows; an unknown class is an
    // error.
    EXPECT_TRUE(column("SELECT * FROM Win32_BIOS", L"Version").empty());

    // A column the query did not ask for is not there.
    IEnumWbemClassObject* enumerator = nullptr;
    ASSERT_EQ(S_OK, query("SELECT Name FROM Win32_UserAccount", enumerator));
    IWbemClassObject* objects[3] = {};
    ULONG returned = 0;
    // Two asked of three, then one of the two asked: WBEM_S_FALSE says fewer came.
    EXPECT_EQ(WBEM_S_NO_ERROR, enumerator->Next(WBEM_INFINITE, 2, objects, &returned));
    EXPECT_EQ(2u, returned);
    EXPECT_EQ(WBEM_S_FALSE, enumerator->Next(WBEM_INFINITE, 2, objects + 2, &returned));
    EXPECT_EQ(1u, returned);
    // An exhausted enumerator reports zero objects. It must leave objects[0] as it was, since the
    // lines below still use that pointer.
    EXPECT_EQ(WBEM_S_FALSE, enumerator->Next(WBEM_INFINITE, 1, objects, &returned));
    EXPECT_EQ(0u, returned);
    VARIANT value;
    VariantInit(&value);
    // An unselected column and a name the class does not have give the same status. That differs
    // from a selected property that is null, where Get succeeds with VT_NULL.
    EXPECT_EQ(WBEM_E_NOT_FOUND, objects[0]->Get(L"FullName", 0, &value, nullptr, nullptr));
    EXPECT_EQ(WBEM_E_NOT_FOUND, objects[0]->Get(L"NoSuchThing", 0, &value, nullptr, nullptr));
    // Next handed over one reference for each of the three objects.
    for (IWbemClassObject* object : objects) {
        object->Release();
    }
    enumerator->Release();
}

// An unknown class, an unknown property or malformed text, and an unknown query language each have
// their own status.
TEST_F(SimulatedWmi, QueriesItCannotRun) {
    const struct {
        std::string wql;
        const wchar_t* language;
        HRESULT status;
    } cases[] = {
        {"SELECT * FROM Win32_NoSuchClass", L"WQL", static_cast<HRESULT>(WBEM_E_INVALID_CLASS)},
        {"SELECT NoSuch FROM Win32_BIOS", L"WQL", static_cast<HRESULT>(WBEM_E_INVALID_QUERY)},
        {"SELECT * FROM Win32_BIOS WHERE NoSuch = 1", L"WQL", static_cast<HRESULT>(WBEM_E_INVALID_QUERY)},
        {"SELECT * FROM Win32_BIOS WHERE", L"WQL", static_cast<HRESULT>(WBEM_E_INVALID_QUERY)},
        {"SELECT * FROM Win32_BIOS", L"SQL", static_cast<HRESULT>(WBEM_E_INVALID_QUERY_TYPE)},
    };
    for (const auto& c : cases) {
        // Starts as null so that the check below proves nothing was handed out, which is also why
        // there is nothing to release.
        IEnumWbemClassObject* enumerator = nullptr;
        EXPECT_EQ(c.status, query(c.wql, enumerator, c.language)) << c.wql;
        EXPECT_EQ(nullptr, enumerator);
    }
}

TEST_F(SimulatedWmi, ProcessesAreThoseOfTheProcessTable) {
    // Win32_Process rows are drawn from the process table and not planted in wmi. The kernel time
    // of 5000000000 exceeds 32 bits, so a truncated value would be noticed.
    host()
        .processTable.process(4194400)
        .name("alpha.exe")
        .image("C:\\Tools\\alpha.exe")
        .commandLine("alpha.exe -x")
        .times(5000000000ULL, 7);
    const std::vector<std::string> names =
        column("SELECT * FROM Win32_Process WHERE ProcessId = 4194400", L"Name");
    EXPECT_EQ((std::vector<std::string>{"alpha.exe"}), names);
    EXPECT_EQ((std::vector<std::string>{"5000000000"}),
              column("SELECT * FROM Win32_Process WHERE ProcessId = 4194400", L"KernelModeTime"));
    EXPECT_EQ((std::vector<std::string>{"C:\\Tools\\alpha.exe"}),
              column("SELECT * FROM Win32_Process WHERE Name = 'ALPHA.EXE'", L"ExecutablePath"));
    // Adding such an object directly is refused, which leaves the process table as the one source
    // for this class.
    EXPECT_THROW(host().wmi.add("Win32_Process"), std::invalid_argument);
}

// The order of the calls is the test: each status depends on what was set up before it. It uses
// the fixture that has not called CoInitialize.
TEST_F(WmiArea, ComSetUpStatuses) {
    EXPECT_EQ(CO_E_NOTINITIALIZED, CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3,
                                                        nullptr, EOAC_NONE, nullptr));
    void* made = nullptr;
    EXPECT_EQ(CO_E_NOTINITIALIZED, CoCreateInstance(CLSID_WbemLocator, nullptr,
                                                    CLSCTX_INPROC_SERVER, IID_IWbemLocator, &made));
    EXPECT_EQ(S_OK, CoInitialize(nullptr));
    // A repeated CoInitialize is still a success, marked by S_FALSE.
    EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
    EXPECT_EQ(S_OK, CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, EOAC_NONE,
                                         nullptr));
    // Security can be set once; a second attempt fails even with the same arguments.
    EXPECT_EQ(RPC_E_TOO_LATE, CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr,
                                                   EOAC_NONE, nullptr));
    // Here the class is known but the interface is not one it offers. In the next call the class
    // id itself is unknown, which gives a different status.
    EXPECT_EQ(E_NOINTERFACE, CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IWbemServices, &made));
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(IID_IWbemServices, nullptr,
                                                    CLSCTX_INPROC_SERVER, IID_IWbemLocator, &made));
    // None of the three failed creations wrote to the pointer.
    EXPECT_EQ(nullptr, made);
    // A planted status comes back as it is, successes included.
    host().faults.answer("CoInitialize", RPC_E_CHANGED_MODE);
    // COM is already started, so without the planted answer this call would give S_FALSE again.
    EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitialize(nullptr));
}

// Several values lie just past a limit: 256 for a uint8, 65536 for a uint16, 4294967296 for a
// uint32 and 18446744073709551616 for a uint64. The others have the wrong form, such as 1 for a
// boolean, or name an unknown property.
TEST_F(WmiArea, BuildersRefuseValuesOfTheWrongType) {
    const struct {
        const char* className;
        const char* property;
        const char* value;
    } cases[] = {
        {"Win32_UserAccount", "SIDType", "256"},
        {"Win32_UserAccount", "SIDType", "-1"},
        {"Win32_UserAccount", "Lockout", "1"},
        {"Win32_OperatingSystem", "ServicePackMajorVersion", "65536"},
        {"Win32_OperatingSystem", "FreePhysicalMemory", "18446744073709551616"},
        {"Win32_OperatingSystem", "FreePhysicalMemory", "12 kB"},
        {"Win32_OperatingSystem", "InstallDate", "2015-07-31 12:00:00"},
        {"Win32_OperatingSystem", "NoSuchProperty", "x"},
        {"Win32_ComputerSystem", "NumberOfProcessors", "4294967296"},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(host().wmi.add(c.className).set(c.property, c.value), std::invalid_argument)
            << c.property << " " << c.value;
    }
    EXPECT_THROW(host().wmi.add("Win32_NoSuchClass"), std::invalid_argument);
    // Planted text only where WMI delivers text.
    EXPECT_THROW(host().wmi.add("Win32_UserAccount").raw("SIDType", "x"), std::invalid_argument);
    // raw() takes the text that set() refused above. A uint64 travels as a string and so can carry
    // it, whereas SIDType arrives as VT_UI1 and has no room for text.
    EXPECT_NO_THROW(host().wmi.add("Win32_OperatingSystem").raw("FreePhysicalMemory", "12 kB"));
}

TEST_F(WmiArea, WmiObjectsTravelInTheDescription) {
    host().wmi.add("Win32_UserAccount").set("Name", "alice").set("SIDType", "1");
    host().wmi.add("Win32_UserAccount").set("Name", "bob").set("Lockout", "TRUE");
    host().wmi.add("Win32_OperatingSystem").raw("InstallDate", "not a date");
    boost::property_tree::ptree description;
    host().save(description);
    // Clearing the host between save and load proves that what is found afterwards came from the
    // description.
    host().reset();
    EXPECT_TRUE(host().wmi.objects("Win32_UserAccount").empty());
    host().load(description);
    const auto accounts = host().wmi.objects("Win32_UserAccount");
    // Fatal on a mismatch, because the lines below index both accounts.
    ASSERT_EQ(2u, accounts.size());
    EXPECT_EQ("alice", *accounts[0].value("Name"));
    EXPECT_EQ("1", *accounts[0].value("SIDType"));
    // A property that was never set stays unset through the round trip, and does not turn into an
    // empty string or FALSE.
    EXPECT_FALSE(accounts[0].value("Lockout"));
    EXPECT_EQ("TRUE", *accounts[1].value("Lockout"));
    // Loading must keep text planted with raw(), even though set() would refuse it as a date.
    EXPECT_EQ("not a date", *host().wmi.objects("Win32_OperatingSystem")[0].value("InstallDate"));
}

TEST_F(WmiArea, AutomationDates) {
    const struct {
        double date;
        SYSTEMTIME fields;  // year, month, day of week, day, hour, minute, second
    } cases[] = {
        {0.0, {1899, 12, 6, 30, 0, 0, 0, 0}},
        {42216.5, {2015, 7, 5, 31, 12, 0, 0, 0}},
        {2.25, {1900, 1, 1, 1, 6, 0, 0, 0}},
        {-1.25, {1899, 12, 5, 29, 6, 0, 0, 0}},
        {-657434.0, {100, 1, 5, 1, 0, 0, 0, 0}},
        {2958465.0 + 86399.0 / 86400.0, {9999, 12, 5, 31, 23, 59, 59, 0}},
    };
    for (const auto& c : cases) {
        SYSTEMTIME t{};
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &t)) << c.date;
        // SYSTEMTIME is eight 16-bit fields with no padding, so comparing bytes also checks the
        // day of the week and the milliseconds.
        EXPECT_EQ(0, std::memcmp(&c.fields, &t, sizeof t))
            << c.date << ": " << t.wYear << "-" << t.wMonth << "-" << t.wDay << " " << t.wHour
            << ":" << t.wMinute;
        SYSTEMTIME back = c.fields;
        double date = -1;
        ASSERT_TRUE(SystemTimeToVariantTime(&back, &date));
        // The tolerance is in days; 1e-9 is under a tenth of a millisecond, so an error of one
        // second would fail.
        EXPECT_NEAR(c.date, date, 1e-9);
    }
    SYSTEMTIME t{};
    // One day before the first valid date, and below it one day after the last.
    EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &t));
    EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &t));
    // 2015 is not a leap year. The date is refused, not carried over to 1 March.
    SYSTEMTIME february29{2015, 2, 0, 29, 0, 0, 0, 0};
    double date = 0;
    EXPECT_FALSE(SystemTimeToVariantTime(&february29, &date));
}

// A full picture is filled in two passes: the date call replaces d, M and y and leaves the time
// letters, then the time call replaces those. Quotes disappear in the first pass, so quoted text
// and month or day names meet the second pass unprotected; those in the table contain no time
// letters.
TEST_F(WmiArea, DateAndTimePictures) {
    const SYSTEMTIME t{2015, 7, 5, 3, 14, 5, 9, 0};
    const struct {
        const char* picture;
        std::string date;  // after GetDateFormatA
        std::string time;  // GetTimeFormatA over the date's text
    } cases[] = {
        {"yyyy-MM-ddTHH:mm:ssZ", "2015-07-03THH:mm:ssZ", "2015-07-03T14:05:09Z"},
        {"d/M/yy h:m:s tt", "3/7/15 h:m:s tt", "3/7/15 2:5:9 PM"},
        {"dddd, MMMM dd", "Friday, July 03", "Friday, July 03"},
        // Quoted text is copied without its quotes ('' is one quote).
        {"ddd MMM 'yyyy' HH", "Fri Jul yyyy HH", "Fri Jul yyyy 14"},
    };
    for (const auto& c : cases) {
        // With no buffer, the call returns the size needed, including the terminating null: 21 for
        // the 20 characters of the first row.
        const int size = GetDateFormatA(0, 0, &t, c.picture, nullptr, 0);
        EXPECT_EQ(static_cast<int>(c.date.size()) + 1, size) << c.picture;
        std::string date(static_cast<size_t>(size), '\0');
        ASSERT_EQ(size, GetDateFormatA(0, 0, &t, c.picture, &date[0], size));
        // The string also holds the terminating null, so the comparison goes through c_str() to
        // stop before it.
        EXPECT_EQ(c.date, date.c_str());
        char time[64];
        ASSERT_LT(0, GetTimeFormatA(0, 0, &t, date.c_str(), time, sizeof time));
        EXPECT_EQ(c.time, time);
    }
    char small[4];
    // "2015-07" needs eight bytes with its null, and four are offered, so the call returns 0. The
    // error code is read straight afterwards, before another call can replace it.
    EXPECT_EQ(0, GetDateFormatA(0, 0, &t, "yyyy-MM", small, sizeof small));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

TEST_F(WmiArea, VersionOfTheDescribedSystem) {
    // The build is in the high word, the major version in the lowest byte and the minor in the
    // byte above it. With no operating system object planted, the host reports 10.0, build 19045.
    EXPECT_EQ(static_cast<DWORD>(19045u << 16 | 10u), GetVersion());
    host().wmi.add("Win32_OperatingSystem").set("Version", "6.1.7601");
    // The planted text "6.1.7601" is split at its dots and packed: 7601 in the high word, and 1 *
    // 256 + 6 = 262 in the low word.
    EXPECT_EQ(static_cast<DWORD>(7601u << 16 | 1u << 8 | 6u), GetVersion());
}
