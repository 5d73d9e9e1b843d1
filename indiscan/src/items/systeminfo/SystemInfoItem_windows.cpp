/*
 * Turns WMI objects into the properties of the system information item and keeps the reason when a
 * query fails. The table in groups() ties each property name to a query and a fetch method, and
 * the constructor hands out that method as the property's callback. A fetch first nulls its group,
 * then overwrites it from the objects that fetchGroup passes to its lambda. Standard exceptions
 * end in _failures instead of reaching the caller, and evaluate looks there once the shared
 * evaluation has run. A new property needs its name in the table and a line in the fetch that
 * fills it.
 */
#include "items/systeminfo/SystemInfoItem_windows.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <exception>
#include <vector>

#include <indiscan/ItemSteps.hpp>

#include "Logging.hpp"
#include "WindowsWMI.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// className is also the key in _failures and the name shown in the warning. Both pointers refer to
// string literals in the table, so nothing here owns or frees them.
struct WindowsSystemInfoItem::Group {
    const char* className;
    const char* query;
    std::vector<std::string> properties;
    bool (WindowsSystemInfoItem::*fetch)();
};

namespace {

typedef WindowsSystemInfoItem W;

// The five groups: one query each, the properties it fills.
const std::vector<W::Group>& groups();

}  // namespace

SystemInfoItem::Ptr SystemInfoItem::make() {
    const WindowsSystemInfoItem::Ptr item = boost::make_shared<WindowsSystemInfoItem>();
    // BOOST_ASSERT can drop its argument when assertions are off, so nothing the item needs may
    // happen inside it.
    BOOST_ASSERT(item->allPropertiesExist());
    return item;
}

WindowsSystemInfoItem::WindowsSystemInfoItem() {
    createProperties([this](const std::string& name) -> fetch_property_callback_t {
        // The group is looked up while the callback is made, not when it runs, so a name that the
        // table lacks throws before it has a callback. Properties of one group get the same
        // method: "Domain" and "Hostname" both lead to fetchComputerInfo.
        const auto fetch = groupOf(name).fetch;
        // The callback holds a bare `this`, so it must not run after the item is gone.
        return [this, fetch]() { return (this->*fetch)(); };
    });
}

WindowsSystemInfoItem::~WindowsSystemInfoItem() = default;

// The first group that lists the name wins, so a name belongs in one group only. The reference
// points into the static table and outlives the item.
const WindowsSystemInfoItem::Group& WindowsSystemInfoItem::groupOf(const std::string& property) {
    for (const Group& group : groups()) {
        for (const std::string& name : group.properties) {
            if (name == property) {
                return group;
            }
        }
    }
    throw std::logic_error("no WMI group fills " + property);
}

void WindowsSystemInfoItem::evaluate(EvaluationContext::Ptr context,
                                     OpenIocIndicator::Ptr& indicator) {
    // Must come first: reading the terms is what runs the fetches, and those fill _failures.
    SystemInfoItem::evaluate(context, indicator);
    // Entries stay in _failures for the life of the item, so a later indicator on the same group
    // still gets its warning although the query is not run again.
    if (_failures.empty() || indicator->hasHit()) {
        return;
    }
    for (const ItemStep<SystemInfoItem>& step : steps().steps()) {
        // Failures are kept per query, not per property, so the property is first turned into its
        // class, for example "BiosVersion" into "Win32_BIOS".
        const auto failure = _failures.find(groupOf(step.property).className);
        if (failure == _failures.end()) {
            continue;
        }
        for (const char code : step.codes) {
            if (indicator->fieldsOf(code) != nullptr) {
                indicator->addMessageResult(SEVERITY_WARNING, "Could not read " + failure->first +
                                                                  " from WMI: " + failure->second);
                // One warning per indicator, even when its terms touch two failed groups; the
                // first in the order of steps() is the one named.
                return;
            }
        }
    }
}

void WindowsSystemInfoItem::fetchGroup(const Group& group,
                                       const std::function<void(IWbemClassObject*)>& read) {
    // The try covers `read` as well as the query, so an exception while a property is being read
    // also ends the group and counts as its failure. A query that ends normally without an object
    // leaves the group null and records nothing.
    try {
        common::forEachWMIObject(group.query, read);
    } catch (const std::exception& error) {
        // All groups share this text, and the tests search the log for it.
        LOG_WARN("Caught WMI Excepiton on os info. " << error.what());
        _failures[group.className] = error.what();
    }
}

namespace {

// The date's text, or null for no date or one that cannot be written.
void assignDate(SystemInfoItem::NullableText& property, IWbemClassObject* object,
                const wchar_t* name, const char* label) {
    // Stands outside the try below: an exception from this read fails the whole group, while a
    // date that cannot be written costs only this one property.
    const double date = common::getWMIDateTimeProperty(object, name);
    if (date == 0) {
        property.setNull();
        LOG_DEBUG(label << "null");
        return;
    }
    try {
        property = common::variantTimeToISO8601(date);
        LOG_DEBUG(label << property.value());
    } catch (const std::exception& error) {
        LOG_DEBUG(label << error.what());
        property.setNull();
    }
}

std::string text(IWbemClassObject* object, const wchar_t* name) {
    return common::getWMIStringProperty(object, name);
}

}  // namespace

bool WindowsSystemInfoItem::fetchOSInfo() {
    // A braced list in a for loop must hold a single type, so each property is listed with others
    // of its own type.
    for (const auto& property : {OS, PatchLevel, SystemDirectory, LocalDateTime, InstallDate}) {
        property->setNull();
    }
    for (const auto& property : {BuildNumber, Organization, RegisteredUser}) {
        property->setNull();
    }
    AvailPhysical->setNull();
    fetchGroup(groupOf("OS"), [this](IWbemClassObject* object) {
        // "Name|Windows directory|boot partition": the name only.
        std::string name = text(object, L"Name");
        // "Microsoft Windows 7 Professional |C:\Windows|..." has its first bar at index 33; the 33
        // characters before it end in a space, which the trim removes. A name without a bar is
        // kept as it is, untrimmed.
        const std::string::size_type bar = name.find('|');
        if (bar != std::string::npos) {
            name = boost::algorithm::trim_copy(name.substr(0, bar));
        }
        *OS = name;
        LOG_DEBUG("OS Name: '" << name << "'");
        // Version "6.1.7601" with service pack 1 and 0 gives "6.1.7601.1.0".
        const std::string patchLevel =
            text(object, L"Version") + "." +
            std::to_string(common::getWMIUInt16Property(object, L"ServicePackMajorVersion")) + "." +
            std::to_string(common::getWMIUInt16Property(object, L"ServicePackMinorVersion"));
        *PatchLevel = patchLevel;
        LOG_DEBUG("Patch Level: " << patchLevel);
        // Each value is read into a local before it is assigned, so a read that throws leaves its
        // property null. The order counts too: a malformed number here keeps OS and PatchLevel but
        // leaves everything below unread.
        const uint64_t available = common::getWMIUInt64Property(object, L"FreePhysicalMemory");
        *AvailPhysical = available;
        LOG_DEBUG("Avail Physical: " << available);
        const std::string build = text(object, L"BuildNumber");
        *BuildNumber = build;
        LOG_DEBUG("BuildNumber: " << build);
        const std::string systemDirectory = text(object, L"SystemDirectory");
        *SystemDirectory = systemDirectory;
        LOG_DEBUG("SystemDirectory: " << systemDirectory);
        const std::string organization = text(object, L"Organization");
        *Organization = organization;
        LOG_DEBUG("Organization: " << organization);
        const std::string registeredUser = text(object, L"RegisteredUser");
        *RegisteredUser = registeredUser;
        LOG_DEBUG("RegisteredUser: " << registeredUser);
        assignDate(*LocalDateTime, object, L"LocalDateTime", "LocalDateTime: ");
        assignDate(*InstallDate, object, L"InstallDate", "InstallDate: ");
    });
    // These hold after a failed query as well, because a property set to null counts as set.
    BOOST_ASSERT(OS->isSet());
    BOOST_ASSERT(PatchLevel->isSet());
    BOOST_ASSERT(AvailPhysical->isSet());
    BOOST_ASSERT(BuildNumber->isSet());
    BOOST_ASSERT(SystemDirectory->isSet());
    BOOST_ASSERT(Organization->isSet());
    BOOST_ASSERT(RegisteredUser->isSet());
    BOOST_ASSERT(LocalDateTime->isSet());
    BOOST_ASSERT(InstallDate->isSet());
    // True even when the query failed; the failure is passed on through _failures.
    return true;
}

bool WindowsSystemInfoItem::fetchComputerInfo() {
    Domain->setNull();
    Hostname->setNull();
    TotalPhysical->setNull();
    // Any property of the group would find the same entry; "Hostname" is just one of its three.
    fetchGroup(groupOf("Hostname"), [this](IWbemClassObject* object) {
        const std::string domain = text(object, L"Domain");
        *Domain = domain;
        LOG_DEBUG("Domain: " << domain);
        const std::string hostname = text(object, L"Name");
        *Hostname = hostname;
        LOG_DEBUG("Hostname: " << hostname);
        const uint64_t total = common::getWMIUInt64Property(object, L"TotalPhysicalMemory");
        *TotalPhysical = total;
        LOG_DEBUG("Total Physical: " << total);
    });
    BOOST_ASSERT(Domain->isSet());
    BOOST_ASSERT(Hostname->isSet());
    BOOST_ASSERT(TotalPhysical->isSet());
    return true;
}

bool WindowsSystemInfoItem::fetchBiosInfo() {
    BiosVersion->setNull();
    BiosSerial->setNull();
    BiosDate->setNull();
    fetchGroup(groupOf("BiosVersion"), [this](IWbemClassObject* object) {
        const std::string version = text(object, L"Version");
        *BiosVersion = version;
        LOG_DEBUG("BiosVersion: " << version);
        const std::string serial = text(object, L"SerialNumber");
        *BiosSerial = serial;
        LOG_DEBUG("BiosSerial: " << serial);
        // Read last, so a date that throws cannot cost the version or the serial number.
        assignDate(*BiosDate, object, L"ReleaseDate", "BiosDate: ");
    });
    BOOST_ASSERT(BiosVersion->isSet());
    BOOST_ASSERT(BiosSerial->isSet());
    BOOST_ASSERT(BiosDate->isSet());
    return true;
}

bool WindowsSystemInfoItem::fetchProcInfo() {
    Processor->setNull();
    ProcessorType->setNull();
    // With several processors the last one read stays.
    fetchGroup(groupOf("Processor"), [this](IWbemClassObject* object) {
        const std::string processor = text(object, L"Name");
        *Processor = processor;
        LOG_DEBUG("Processor: " << processor);
        // Read as 16 bits and widened to the 32 bits the property is given.
        const uint32_t type = common::getWMIUInt16Property(object, L"ProcessorType");
        *ProcessorType = type;
        LOG_DEBUG("ProcessorType: " << type);
    });
    BOOST_ASSERT(Processor->isSet());
    BOOST_ASSERT(ProcessorType->isSet());
    return true;
}

bool WindowsSystemInfoItem::fetchTZInfo() {
    TimezoneDst->setNull();
    TimezoneStd->setNull();
    // This lambda captures `this` and is used only during the call, so it needs no lifetime beyond
    // fetchGroup.
    fetchGroup(groupOf("TimezoneDst"), [this](IWbemClassObject* object) {
        const std::string daylight = text(object, L"DaylightName");
        *TimezoneDst = daylight;
        LOG_DEBUG("TimezoneDst: " << daylight);
        const std::string standard = text(object, L"StandardName");
        *TimezoneStd = standard;
        LOG_DEBUG("TimezoneStd: " << standard);
    });
    BOOST_ASSERT(TimezoneDst->isSet());
    BOOST_ASSERT(TimezoneStd->isSet());
    return true;
}

namespace {

const std::vector<W::Group>& groups() {
    // Built on the first call and never changed, which keeps the references from groupOf valid.
    // The names must match those that createProperties asks for, letter by letter.
    static const std::vector<W::Group> table = {
        {"Win32_OperatingSystem",
         "SELECT * FROM Win32_OperatingSystem",
         {"OS", "PatchLevel", "AvailPhysical", "BuildNumber", "SystemDirectory", "Organization",
          "RegisteredUser", "LocalDateTime", "InstallDate"},
         &W::fetchOSInfo},
        {"Win32_ComputerSystem",
         "SELECT * FROM Win32_ComputerSystem",
         {"Domain", "Hostname", "TotalPhysical"},
         &W::fetchComputerInfo},
        {"Win32_BIOS",
         "SELECT * FROM Win32_BIOS",
         {"BiosVersion", "BiosSerial", "BiosDate"},
         &W::fetchBiosInfo},
        {"Win32_Processor",
         "SELECT Name, ProcessorType FROM Win32_Processor",
         {"Processor", "ProcessorType"},
         &W::fetchProcInfo},
        {"Win32_TimeZone",
         "SELECT * FROM Win32_TimeZone",
         {"TimezoneDst", "TimezoneStd"},
         &W::fetchTZInfo},
    };
    return table;
}

}  // namespace

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
