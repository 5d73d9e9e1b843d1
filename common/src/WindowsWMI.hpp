#pragma once
// WMI access for the Windows code: one connection per query to ROOT\CIMV2,
// owners of the COM interfaces and VARIANT values a query hands out,
// property readers that check the CIM type, and the date text of the items.
//
// Every query runs the same way (forEachWMIObject):
//     forEachWMIObject("SELECT * FROM Win32_BIOS", [&](IWbemClassObject* object) {
//         version = getWMIStringProperty(object, L"Version");
//     });
// Connection, query and enumeration failures raise WindowsErrorException;
// reading a property with the wrong type is a defect of the caller and ends
// the program with an assertion.

#include <wbemidl.h>
#include <windows.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <string>

namespace zelvor {
namespace common {

// One connection to WMI, for one query: COM set up on the thread (never
// undone), COM security set once per process, the locator and the services
// of ROOT\CIMV2 with their proxy blanket.
class COMBasedWMIHelper {
public:
    typedef boost::shared_ptr<COMBasedWMIHelper> Ptr;

    // Raises WindowsErrorException for the step that failed.
    COMBasedWMIHelper();
    virtual ~COMBasedWMIHelper();
    COMBasedWMIHelper(const COMBasedWMIHelper&) = delete;
    COMBasedWMIHelper& operator=(const COMBasedWMIHelper&) = delete;

    IWbemServices* services() const { return _services; }

    // Test builds: a new process's state (security not yet set).
    static void forgetProcessState();

private:
    void release();

    IWbemLocator* _locator = nullptr;
    IWbemServices* _services = nullptr;
};

// Owners of the enumerator of a query and of one object of it: out() is the
// out-parameter of ExecQuery or Next, the destructor releases.
class WMIEnumerator {
public:
    WMIEnumerator() = default;
    virtual ~WMIEnumerator();
    WMIEnumerator(const WMIEnumerator&) = delete;
    WMIEnumerator& operator=(const WMIEnumerator&) = delete;
    IEnumWbemClassObject* get() const { return _enumerator; }
    IEnumWbemClassObject** out() { return &_enumerator; }

private:
    IEnumWbemClassObject* _enumerator = nullptr;
};

class WMIClassObjWrapper {
public:
    WMIClassObjWrapper() = default;
    virtual ~WMIClassObjWrapper();
    WMIClassObjWrapper(const WMIClassObjWrapper&) = delete;
    WMIClassObjWrapper& operator=(const WMIClassObjWrapper&) = delete;
    IWbemClassObject* get() const { return _object; }
    IWbemClassObject** out() { return &_object; }

private:
    IWbemClassObject* _object = nullptr;
};

// A VARIANT cleared when it goes (the text or interface it holds freed).
class WindowsVariant {
public:
    WindowsVariant();
    virtual ~WindowsVariant();
    WindowsVariant(const WindowsVariant&) = delete;
    WindowsVariant& operator=(const WindowsVariant&) = delete;
    VARIANT* get() { return &_variant; }

private:
    VARIANT _variant;
};

// Runs the WQL query on a connection of its own and hands every object to
// `each`, in order; each object is released once `each` returns. A failing
// query or enumeration step raises WindowsErrorException "WMI Enumeration
// failure"; what `each` raises passes through, everything released.
void forEachWMIObject(const std::string& query, const std::function<void(IWbemClassObject*)>& each);

// Reads one property into the VARIANT. A failed read raises
// WindowsErrorException; a CIM type other than the expected one ends the
// program with the assertion "Unexpected CIMTYPE. Expected: N actual: M".
void getWMIProperty(IWbemClassObject* object, const std::wstring& name, long expectedType,
                    VARIANT* value);

// Typed readers. A property without a value reads as 0, false or the empty
// text. The 64-bit number and the date arrive as text: one not in the form
// WMI gives raises common::Exception.
uint8_t getWMIUInt8Property(IWbemClassObject* object, const std::wstring& name);
bool getWMIBoolProperty(IWbemClassObject* object, const std::wstring& name);
uint16_t getWMIUInt16Property(IWbemClassObject* object, const std::wstring& name);
uint32_t getWMIUInt32Property(IWbemClassObject* object, const std::wstring& name);
uint64_t getWMIUInt64Property(IWbemClassObject* object, const std::wstring& name);
std::string getWMIStringProperty(IWbemClassObject* object, const std::wstring& name);
// An automation date of the DMTF text's fields, its microseconds and UTC
// offset left out; 0 for no date.
double getWMIDateTimeProperty(IWbemClassObject* object, const std::wstring& name);

// "yyyy-MM-ddTHH:mm:ssZ" of an automation date, as it stands (no time-zone
// conversion). Raises common::Exception "Could not convert invalid date to
// string" for one the platform cannot convert.
std::string variantTimeToISO8601(double date);

// The pure parsers beneath the readers; raise common::Exception.
uint64_t parseWMIUInt64(const std::string& text);
// The calendar fields of a DMTF date-time (yyyymmddHHMMSS.mmmmmmsUUU).
SYSTEMTIME parseDMTFDateTime(const std::string& text);

}  // namespace common
}  // namespace zelvor
