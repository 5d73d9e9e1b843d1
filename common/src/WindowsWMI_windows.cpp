/*
 * Runs WQL queries against ROOT\CIMV2 and turns the properties of the resulting objects into C++
 * values. forEachWMIObject builds a connection, executes the query and passes one object at a time
 * to a callback, which uses the typed readers; these go through getWMIProperty for the read and
 * the type check. Numbers come from the VARIANT itself, while 64-bit numbers and dates come as
 * text for the two parsers. COM and WMI failures become WindowsErrorException, malformed text
 * becomes Exception, and small owner classes release what was taken on either path. Connections
 * share one flag telling that COM security is set.
 */
#include "WindowsWMI.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <cstring>

#include "Encodings.hpp"
#include "Exception.hpp"
#include "Logging.hpp"
#include "WideText.hpp"
#include "WindowsErrorException.hpp"
#if defined(ZELVOR_TEST_SEAMS)
#include "ProcessState.hpp"
#endif

namespace zelvor {
namespace common {

namespace {

// COM security is set once per process; a failed attempt is tried again by
// the next connection. Single-threaded, so a plain flag.
bool gComSecurityInitialised = false;

// A COM string owned for one call.
class ComString {
public:
    explicit ComString(const std::wstring& text) : _text(SysAllocString(text.c_str())) {}
    ~ComString() { SysFreeString(_text); }
    ComString(const ComString&) = delete;
    ComString& operator=(const ComString&) = delete;
    BSTR get() const { return _text; }

private:
    BSTR _text;
};

// Copies unit by unit because wchar_t and char16_t are distinct types even where both have 16
// bits. The explicit count carries embedded NULs through.
std::string narrowed(const WCHAR* text, size_t count) {
    std::u16string units;
    units.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        units += static_cast<char16_t>(text[i]);
    }
    return utf16_to_utf8(units.data(), units.size());
}

std::string narrowed(const std::wstring& text) {
    return narrowed(text.data(), text.size());
}

// An HRESULT is signed; the cast keeps its bits, so a failure such as 0x80041003 is reported under
// that same code.
DWORD code(HRESULT status) {
    return static_cast<DWORD>(status);
}

}  // namespace

COMBasedWMIHelper::COMBasedWMIHelper() {
#if defined(ZELVOR_TEST_SEAMS)
    platform::on_process_state_reset(&COMBasedWMIHelper::forgetProcessState);
#endif
    LOG_TRACE("Initializing a COM-Based WMI Helper");
    // S_FALSE (already set up on this thread) is a success too. COM stays set
    // up until the process ends.
    HRESULT status = CoInitialize(nullptr);
    if (FAILED(status)) {
        throw WindowsErrorException("Failed to init COM", code(status));
    }
    // Windows accepts this call once per process and refuses a later one, so the flag is raised
    // only after success and the next connections skip the step.
    if (!gComSecurityInitialised) {
        status = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
        if (FAILED(status)) {
            throw WindowsErrorException("Failed to init COM security", code(status));
        }
        gComSecurityInitialised = true;
    }
    // The interfaces are taken from here on; the steps above leave nothing for release() to give
    // back.
    try {
        status = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWbemLocator, reinterpret_cast<LPVOID*>(&_locator));
        if (FAILED(status)) {
            throw WindowsErrorException("COM failure creating instance", code(status));
        }
        const ComString resource(L"ROOT\\CIMV2");
        // Null user and password connect as the current user.
        status = _locator->ConnectServer(resource.get(), nullptr, nullptr, nullptr, 0, nullptr,
                                         nullptr, &_services);
        if (FAILED(status)) {
            throw WindowsErrorException("Failed to connect to WMI", code(status));
        }
        // Sets how calls through this proxy authenticate and lets WMI impersonate the caller. It
        // must come before the first query, which is made through the same pointer.
        status = CoSetProxyBlanket(_services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                   RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                   EOAC_NONE);
        if (FAILED(status)) {
            throw WindowsErrorException("Failed to set proxy blanket", code(status));
        }
    } catch (...) {
        // No destructor runs for a half-built helper.
        release();
        throw;
    }
}

COMBasedWMIHelper::~COMBasedWMIHelper() {
    LOG_TRACE("Tearing down the COM-Based WMI Helper");
    release();
}

// Services go before the locator they came from. The null tests let it serve a constructor that
// stopped half-way, and the resets make a second call do nothing.
void COMBasedWMIHelper::release() {
    if (_services != nullptr) {
        _services->Release();
        _services = nullptr;
    }
    if (_locator != nullptr) {
        _locator->Release();
        _locator = nullptr;
    }
}

void COMBasedWMIHelper::forgetProcessState() {
    gComSecurityInitialised = false;
}

WMIEnumerator::~WMIEnumerator() {
    // Still null when the query failed or handed out no enumerator.
    if (_enumerator != nullptr) {
        _enumerator->Release();
    }
}

WMIClassObjWrapper::~WMIClassObjWrapper() {
    if (_object != nullptr) {
        _object->Release();
    }
}

WindowsVariant::WindowsVariant() {
    // VariantInit promises only the empty type. Zeroing the rest first gives the numeric readers 0
    // or false when a property without a value leaves the data untouched.
    std::memset(&_variant, 0, sizeof _variant);
    VariantInit(&_variant);
}

WindowsVariant::~WindowsVariant() {
    VariantClear(&_variant);
}

void forEachWMIObject(const std::string& query,
                      const std::function<void(IWbemClassObject*)>& each) {
    // Declared first and so destroyed last: the enumerator is released while its connection still
    // exists, also when an exception leaves the function.
    const COMBasedWMIHelper::Ptr helper = boost::make_shared<COMBasedWMIHelper>();
    WMIEnumerator enumerator;
    const ComString language(L"WQL");
    const ComString text(utf8_to_utf16(query));
    HRESULT status = helper->services()->ExecQuery(
        language.get(), text.get(), WBEM_FLAG_FORWARD_ONLY, nullptr, enumerator.out());
    // Without an enumerator there is nothing to enumerate: the same failure
    // as a failed step, which every caller handles.
    if (FAILED(status) || enumerator.get() == nullptr) {
        throw WindowsErrorException("WMI Enumeration failure", code(status));
    }
    for (;;) {
        // A fresh owner each round, so the object is released before the next is fetched, even if
        // the callback throws. A callback that wants to keep the object needs its own reference.
        WMIClassObjWrapper object;
        ULONG returned = 0;
        status =
            enumerator.get()->Next(static_cast<LONG>(WBEM_INFINITE), 1, object.out(), &returned);
        if (FAILED(status)) {
            throw WindowsErrorException("WMI Enumeration failure", code(status));
        }
        // The end of the results is a success status, so FAILED does not catch it; the count of
        // returned objects does. An empty result ends here in the first round, without a callback.
        if (returned == 0) {
            return;
        }
        each(object.get());
    }
}

void getWMIProperty(IWbemClassObject* object, const std::wstring& name, long expectedType,
                    VARIANT* value) {
    CIMTYPE actual = 0;
    // `value` may be filled even if the type check below fails; it stays the caller's to clear,
    // which the readers leave to WindowsVariant.
    const HRESULT status = object->Get(name.c_str(), 0, value, &actual, nullptr);
    if (FAILED(status)) {
        LOG_ERROR("Failed to fetch property: " << narrowed(name));
        throw WindowsErrorException("Failed to fetch property from process object", code(status));
    }
    // Compares the type the class declares, not the VARIANT's own, so a property that is null is
    // checked as well.
    if (actual != expectedType) {
        // A reader of the wrong type is a defect of the calling code.
        const std::string text = "Unexpected CIMTYPE. Expected: " + std::to_string(expectedType) +
                                 " actual: " + std::to_string(actual);
        LOG_ERROR(text);
        BOOST_ASSERT_MSG(false, text.c_str());
    }
}

uint8_t getWMIUInt8Property(IWbemClassObject* object, const std::wstring& name) {
    WindowsVariant value;
    getWMIProperty(object, name, CIM_UINT8, value.get());
    return value.get()->bVal;
}

bool getWMIBoolProperty(IWbemClassObject* object, const std::wstring& name) {
    WindowsVariant value;
    getWMIProperty(object, name, CIM_BOOLEAN, value.get());
    // Automation's true is -1, all bits set, so its low byte is 0xFF and the test holds.
    return (value.get()->boolVal & 0xFF) != 0;
}

uint16_t getWMIUInt16Property(IWbemClassObject* object, const std::wstring& name) {
    WindowsVariant value;
    getWMIProperty(object, name, CIM_UINT16, value.get());
    // WMI delivers this type in a 32-bit signed VARIANT, hence lVal and the mask to the low 16
    // bits.
    return static_cast<uint16_t>(value.get()->lVal & 0xFFFF);
}

uint32_t getWMIUInt32Property(IWbemClassObject* object, const std::wstring& name) {
    WindowsVariant value;
    getWMIProperty(object, name, CIM_UINT32, value.get());
    // Values above 2147483647 arrive negative; the cast restores them, so -1 becomes 4294967295.
    return static_cast<uint32_t>(value.get()->lVal);
}

namespace {

// The COM string of a value read as text; null when the property has none.
BSTR textOf(WindowsVariant& value) {
    // The pointer is borrowed from `value` and ends with it, so readers convert the text before
    // they return.
    return value.get()->vt == VT_BSTR ? value.get()->bstrVal : nullptr;
}

}  // namespace

uint64_t getWMIUInt64Property(IWbemClassObject* object, const std::wstring& name) {
    WindowsVariant value;
    getWMIProperty(object, name, CIM_UINT64, value.get());
    const BSTR text = textOf(value);
    // A missing value is 0, but text that is present and empty is left to the parser, which
    // rejects it. SysStringLen takes the length stored with the string instead of looking for a
    // NUL.
    return text == nullptr ? 0 : parseWMIUInt64(narrowed(text, SysStringLen(text)));
}

std::string getWMIStringProperty(IWbemClassObject* object, const std::wstring& name) {
    WindowsVariant value;
    getWMIProperty(object, name, CIM_STRING, value.get());
    const BSTR text = textOf(value);
    if (text == nullptr) {
        LOG_TRACE("Got a null value string for: '" << narrowed(name) << "'");
        return "";
    }
    return narrowed(text, SysStringLen(text));
}

double getWMIDateTimeProperty(IWbemClassObject* object, const std::wstring& name) {
    WindowsVariant value;
    getWMIProperty(object, name, CIM_DATETIME, value.get());
    const BSTR text = textOf(value);
    if (text == nullptr) {
        // Zero is also the automation date of 1899-12-30, midnight, so callers cannot tell that
        // date from a missing one.
        return 0;
    }
    SYSTEMTIME fields = parseDMTFDateTime(narrowed(text, SysStringLen(text)));
    double date = 0;
    // The parser has checked digits and separators only; turning the fields into a date is left to
    // this call.
    if (!SystemTimeToVariantTime(&fields, &date)) {
        throw Exception("Invalid WMI date: " + narrowed(text, SysStringLen(text)));
    }
    return date;
}

// Accepts decimal digits alone: a sign, a blank or empty text raises, while leading zeros do no
// harm.
uint64_t parseWMIUInt64(const std::string& text) {
    const uint64_t kMax = UINT64_MAX;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            throw Exception("Invalid WMI unsigned 64-bit number: " + text);
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far, a final 5 gives the largest value and passes; for a 6
        // the limit drops to 1844674407370955160 and it raises.
        if (value > (kMax - digit) / 10) {
            throw Exception("Invalid WMI unsigned 64-bit number: " + text);
        }
        value = value * 10 + digit;
    }
    if (text.empty()) {
        throw Exception("Invalid WMI unsigned 64-bit number: " + text);
    }
    return value;
}

// Works by fixed positions: "20240229134501.000000+060" gives 2024, 2, 29, 13, 45 and 1. The +060
// is not applied, so the hour stays 13.
SYSTEMTIME parseDMTFDateTime(const std::string& text) {
    // yyyymmddHHMMSS.mmmmmmsUUU: the fields up to the seconds are used.
    const auto digits = [&text](size_t from, size_t count) {
        unsigned value = 0;
        for (size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                throw Exception("Invalid WMI date: " + text);
            }
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return static_cast<WORD>(value);
    };
    // 14 digits, the point, 6 digits, the sign and 3 digits make 25. This must come before any
    // digits() call, which indexes the text without checking its length.
    if (text.size() != 25 || text[14] != '.' || (text[21] != '+' && text[21] != '-')) {
        throw Exception("Invalid WMI date: " + text);
    }
    // Called for their checks only: letters or asterisks in the microseconds or the offset raise,
    // though neither value is used.
    digits(15, 6);
    digits(22, 3);
    SYSTEMTIME fields{};
    fields.wYear = digits(0, 4);
    fields.wMonth = digits(4, 2);
    fields.wDay = digits(6, 2);
    fields.wHour = digits(8, 2);
    fields.wMinute = digits(10, 2);
    fields.wSecond = digits(12, 2);
    return fields;
}

std::string variantTimeToISO8601(double date) {
    SYSTEMTIME fields{};
    if (!VariantTimeToSystemTime(date, &fields)) {
        throw Exception("Could not convert invalid date to string");
    }
    // The date pictures first, then the time pictures over what they left;
    // T and Z are no picture of either.
    const char* const picture = "yyyy-MM-ddTHH:mm:ssZ";
    // With no buffer the call returns the size needed, terminating NUL included: 21 for a
    // four-digit year.
    const int size = GetDateFormatA(0, 0, &fields, picture, nullptr, 0);
    if (size <= 0) {
        throw Exception("Could not convert invalid date to string");
    }
    std::string datePass(static_cast<size_t>(size), '\0');
    // For 13:45:01 on 29 February 2024 this gives "2024-02-29THH:mm:ssZ". Case matters: MM is the
    // month here, and mm is left for the time pass.
    if (GetDateFormatA(0, 0, &fields, picture, &datePass[0], size) <= 0) {
        throw Exception("Could not convert invalid date to string");
    }
    char text[64];
    // The first pass's result is now the picture, and its digits and dashes are copied as they
    // are: "2024-02-29T13:45:01Z".
    if (GetTimeFormatA(0, 0, &fields, datePass.c_str(), text, sizeof text) <= 0) {
        throw Exception("Could not convert invalid date to string");
    }
    return text;
}

}  // namespace common
}  // namespace zelvor
