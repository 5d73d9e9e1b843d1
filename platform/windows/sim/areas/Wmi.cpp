/*
 * Models WMI classes with a fixed schema table and a list of planted objects whose values are kept
 * as text. Values written through Object::set are checked against the schema type, while
 * Object::raw skips that check for types delivered as text. Objects of the process class are not
 * stored but built from the host's process table on each request. A query resolves its names
 * against the schema, filters what objects returns and pairs each match with the column list.
 * Saving and loading cover the planted objects.
 */
#include "Wmi.hpp"

#include <boost/property_tree/ptree.hpp>
#include <cctype>
#include <limits>
#include <stdexcept>

#include "SimInternal.hpp"
#include "Wql.hpp"

namespace zelvor {
namespace platform {
namespace sim {

namespace {

// The one class whose objects come from the process table: add refuses it and objects builds its
// rows.
const char* const kProcessClass = "Win32_Process";

// The order matters: select without named columns returns the properties in this order, and save
// writes the classes in table order.
struct ClassSchema {
    const char* name;
    std::vector<Wmi::Property> properties;
};

// The properties the set's code reads, and a few beside them, with the CIM
// types the platform documents for them.
const std::vector<ClassSchema>& classes() {
    // The table is made on first use and not destroyed, so the pointers that schema and property
    // hand out stay valid until the program ends.
    static const auto* table = new std::vector<ClassSchema>{
        {"Win32_OperatingSystem",
         {{"Name", CIM_STRING},
          {"Caption", CIM_STRING},
          {"Version", CIM_STRING},
          {"BuildNumber", CIM_STRING},
          {"ServicePackMajorVersion", CIM_UINT16},
          {"ServicePackMinorVersion", CIM_UINT16},
          {"FreePhysicalMemory", CIM_UINT64},
          {"TotalVisibleMemorySize", CIM_UINT64},
          {"SystemDirectory", CIM_STRING},
          {"Organization", CIM_STRING},
          {"RegisteredUser", CIM_STRING},
          {"LocalDateTime", CIM_DATETIME},
          {"InstallDate", CIM_DATETIME},
          {"LastBootUpTime", CIM_DATETIME},
          {"CurrentTimeZone", CIM_SINT16},
          {"OSArchitecture", CIM_STRING},
          {"CSName", CIM_STRING}}},
        {"Win32_ComputerSystem",
         {{"Name", CIM_STRING},
          {"Domain", CIM_STRING},
          {"PartOfDomain", CIM_BOOLEAN},
          {"TotalPhysicalMemory", CIM_UINT64},
          {"NumberOfProcessors", CIM_UINT32},
          {"Manufacturer", CIM_STRING},
          {"Model", CIM_STRING}}},
        {"Win32_BIOS",
         {{"Version", CIM_STRING},
          {"SerialNumber", CIM_STRING},
          {"ReleaseDate", CIM_DATETIME},
          {"Manufacturer", CIM_STRING},
          {"SMBIOSBIOSVersion", CIM_STRING}}},
        {"Win32_Processor",
         {{"DeviceID", CIM_STRING},
          {"Name", CIM_STRING},
          {"ProcessorType", CIM_UINT16},
          {"Architecture", CIM_UINT16},
          {"NumberOfCores", CIM_UINT32},
          {"MaxClockSpeed", CIM_UINT32}}},
        {"Win32_TimeZone",
         {{"Caption", CIM_STRING},
          {"StandardName", CIM_STRING},
          {"DaylightName", CIM_STRING},
          {"Bias", CIM_SINT32}}},
        {"Win32_UserAccount",
         {{"Name", CIM_STRING},
          {"Domain", CIM_STRING},
          {"Caption", CIM_STRING},
          {"FullName", CIM_STRING},
          {"Description", CIM_STRING},
          {"SID", CIM_STRING},
          {"SIDType", CIM_UINT8},
          {"AccountType", CIM_UINT32},
          {"LocalAccount", CIM_BOOLEAN},
          {"PasswordRequired", CIM_BOOLEAN},
          {"Lockout", CIM_BOOLEAN},
          {"Disabled", CIM_BOOLEAN}}},
        {kProcessClass,
         {{"ProcessId", CIM_UINT32},
          {"ParentProcessId", CIM_UINT32},
          {"Name", CIM_STRING},
          {"ExecutablePath", CIM_STRING},
          {"CommandLine", CIM_STRING},
          {"KernelModeTime", CIM_UINT64},
          {"UserModeTime", CIM_UINT64}}},
        {"Win32_Service",
         {{"Name", CIM_STRING},
          {"DisplayName", CIM_STRING},
          {"PathName", CIM_STRING},
          {"State", CIM_STRING},
          {"StartMode", CIM_STRING},
          {"Started", CIM_BOOLEAN},
          {"ProcessId", CIM_UINT32}}},
        {"Win32_SystemDriver",
         {{"Name", CIM_STRING},
          {"DisplayName", CIM_STRING},
          {"PathName", CIM_STRING},
          {"State", CIM_STRING},
          {"StartMode", CIM_STRING},
          {"Started", CIM_BOOLEAN}}},
    };
    return *table;
}

bool sameName(const std::string& a, const std::string& b) {
    return foldNarrow(a) == foldNarrow(b);
}

const ClassSchema* findClass(const std::string& name) {
    for (const ClassSchema& schema : classes()) {
        if (sameName(schema.name, name)) {
            return &schema;
        }
    }
    return nullptr;
}

// For callers that treat an unknown class as a mistake in the description; select uses findClass
// instead, so that it can answer with a WMI error code.
const ClassSchema& knownClass(const std::string& name) {
    const ClassSchema* schema = findClass(name);
    if (schema == nullptr) {
        throw std::invalid_argument("WMI has no class " + name);
    }
    return *schema;
}

const Wmi::Property& knownProperty(const std::string& className, const std::string& name) {
    const Wmi::Property* found = Wmi::property(className, name);
    if (found == nullptr) {
        throw std::invalid_argument(className + " has no property " + name);
    }
    return *found;
}

// The range is checked before any character is read. A count of 0 gives true, so integerIn tests
// for missing digits itself.
bool allDigits(const std::string& text, size_t from, size_t count) {
    if (from + count > text.size()) {
        return false;
    }
    for (size_t i = from; i < from + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// Decimal within [min, max]; optional minus sign when min < 0.
bool integerIn(const std::string& text, long double min, long double max) {
    const bool negative = !text.empty() && text[0] == '-';
    // Unsigned types refuse a minus sign even in "-0", which signed types accept.
    if (negative && min >= 0) {
        return false;
    }
    const size_t digits = text.size() - (negative ? 1 : 0);
    // Twenty digits are enough for the largest 64-bit value, 18446744073709551615. The limit
    // counts leading zeros too, and a plus sign fails as a non-digit.
    if (digits == 0 || digits > 20 || !allDigits(text, negative ? 1 : 0, digits)) {
        return false;
    }
    long double value = 0;
    for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
        value = value * 10 + (text[i] - '0');
    }
    // The sign is applied last: "-12" builds up 1, then 12, and becomes -12 before the range test.
    value = negative ? -value : value;
    return value >= min && value <= max;
}

// Tests the shape alone: 14 digits, a point, 6 digits, a sign and 3 digits make 25 characters, as
// in 20240131120000.000000+060. The length test comes first, so the fixed positions exist when
// they are read.
bool dmtfDate(const std::string& text) {
    return text.size() == 25 && allDigits(text, 0, 14) && text[14] == '.' &&
           allDigits(text, 15, 6) && (text[21] == '+' || text[21] == '-') && allDigits(text, 22, 3);
}

// The value in its canonical text; throws for one not of the type.
std::string checked(const Wmi::Property& property, const std::string& value) {
    bool good = true;
    std::string text = value;
    switch (property.type) {
        case CIM_STRING:
            break;
        case CIM_BOOLEAN:
            // Booleans are the one type whose text is rewritten: "true" in any case is stored as
            // "TRUE". An empty result marks a text that is neither word.
            text = foldNarrow(value) == "true"    ? "TRUE"
                   : foldNarrow(value) == "false" ? "FALSE"
                                                  : "";
            good = !text.empty();
            break;
        case CIM_UINT8:
            good = integerIn(value, 0, 255);
            break;
        case CIM_UINT16:
            good = integerIn(value, 0, 65535);
            break;
        case CIM_SINT16:
            good = integerIn(value, -32768, 32767);
            break;
        case CIM_UINT32:
            good = integerIn(value, 0, 4294967295.0L);
            break;
        case CIM_SINT32:
            good = integerIn(value, -2147483648.0L, 2147483647.0L);
            break;
        case CIM_UINT64:
            good = integerIn(value, 0, 18446744073709551615.0L);
            break;
        case CIM_SINT64:
            good = integerIn(value, -9223372036854775808.0L, 9223372036854775807.0L);
            break;
        case CIM_DATETIME:
            good = dmtfDate(value);
            break;
        // A type without a case above, such as CIM_SINT8, takes no value until it gets one.
        default:
            good = false;
    }
    if (!good) {
        throw std::invalid_argument(std::string(property.name) + " takes no value \"" + value +
                                    "\"");
    }
    return text;
}

// Numbers compared as numbers; a planted text that is none matches nothing.
bool sameNumber(const std::string& value, const std::string& wanted) {
    try {
        std::size_t used = 0;
        const long double number = std::stold(value, &used);
        // The whole stored text has to be used up, so "12abc" stops after 2 of 5 characters and
        // matches nothing, while "007" equals "7". An empty text makes stold throw and ends in
        // false as well.
        return used == value.size() && number == std::stold(wanted);
    } catch (const std::exception&) {
        return false;
    }
}

bool deliveredAsText(CIMTYPE type) {
    return delivered_type(type) == VT_BSTR;
}

}  // namespace

// Gives the variant type in which a property reaches the caller. As in WMI itself, 64-bit integers
// and dates travel as strings, and CIM_UINT16 and CIM_UINT32 fall to the default, the signed
// 32-bit VT_I4. The raw method and load rely on this too, to tell which properties may hold
// unchecked text.
VARTYPE delivered_type(CIMTYPE type) {
    switch (type) {
        case CIM_STRING:
        case CIM_UINT64:
        case CIM_SINT64:
        case CIM_DATETIME:
            return VT_BSTR;
        case CIM_UINT8:
            return VT_UI1;
        case CIM_SINT16:
        case CIM_SINT8:
            return VT_I2;
        case CIM_BOOLEAN:
            return VT_BOOL;
        default:
            return VT_I4;
    }
}

const std::vector<Wmi::Property>* Wmi::schema(const std::string& className) {
    const ClassSchema* found = findClass(className);
    return found == nullptr ? nullptr : &found->properties;
}

// An unknown class and an unknown property both give null, so a caller that must tell them apart
// looks up the class first, as select does.
const Wmi::Property* Wmi::property(const std::string& className, const std::string& name) {
    const std::vector<Property>* properties = schema(className);
    if (properties == nullptr) {
        return nullptr;
    }
    for (const Property& property : *properties) {
        if (sameName(property.name, name)) {
            return &property;
        }
    }
    return nullptr;
}

Wmi::Object& Wmi::Object::set(const std::string& property, const std::string& value) {
    const Property& known = knownProperty(_class, property);
    // The key is the schema's spelling, whatever case the caller used, so setting "name" and then
    // "Name" writes the same value twice.
    _values[known.name] = checked(known, value);
    return *this;
}

// A property without a value is one missing from the map. The name is still checked, so a
// misspelled one throws instead of passing as already null.
Wmi::Object& Wmi::Object::null(const std::string& property) {
    _values.erase(knownProperty(_class, property).name);
    return *this;
}

// Plants text that set would refuse, such as a malformed date in LocalDateTime. Numbers of up to
// 32 bits and booleans are turned away, because they are not delivered as strings.
Wmi::Object& Wmi::Object::raw(const std::string& property, const std::string& text) {
    const Property& known = knownProperty(_class, property);
    if (!deliveredAsText(known.type)) {
        throw std::invalid_argument(std::string(known.name) + " is not delivered as text");
    }
    _values[known.name] = text;
    return *this;
}

// Callers pass the schema's spelling, as select does with the property it resolved, since values
// are stored under that.
boost::optional<std::string> Wmi::Object::value(const std::string& property) const {
    const auto it = _values.find(property);
    if (it == _values.end()) {
        return boost::none;
    }
    return it->second;
}

Wmi::Object& Wmi::add(const std::string& className) {
    const ClassSchema& schema = knownClass(className);
    if (sameName(schema.name, kProcessClass)) {
        throw std::invalid_argument("Win32_Process objects are the processes of the process table");
    }
    _objects.emplace_back();
    // Taking the name from the schema lets objects and save compare class names exactly, without
    // folding.
    _objects.back()._class = schema.name;
    return _objects.back();
}

// Returns copies, so changing a result does not touch the planted objects, and process rows
// reflect the process table at the moment of the call.
std::vector<Wmi::Object> Wmi::objects(const std::string& className) const {
    const ClassSchema& schema = knownClass(className);
    std::vector<Object> out;
    if (sameName(schema.name, kProcessClass)) {
        for (const ProcessTable::Win32ProcessRow& row : host().processTable.win32Processes()) {
            Object object;
            object._class = schema.name;
            object._values["ProcessId"] = std::to_string(row.ProcessId);
            object._values["ParentProcessId"] = std::to_string(row.ParentProcessId);
            object._values["Name"] = row.Name;
            // A row without a path or command line leaves the property out, which reads as null
            // and fails any condition on it.
            if (row.ExecutablePath) {
                object._values["ExecutablePath"] = *row.ExecutablePath;
            }
            if (row.CommandLine) {
                object._values["CommandLine"] = *row.CommandLine;
            }
            object._values["KernelModeTime"] = std::to_string(row.KernelModeTime);
            object._values["UserModeTime"] = std::to_string(row.UserModeTime);
            out.push_back(object);
        }
        return out;
    }
    for (const Object& object : _objects) {
        if (object._class == schema.name) {
            out.push_back(object);
        }
    }
    return out;
}

// The class, the columns and the tested property are resolved before any object is looked at, so a
// bad name raises WqlError even when the class has no objects. The columns come out in the
// schema's spelling and the query's order.
std::vector<Wmi::Selected> Wmi::select(const WqlQuery& query) const {
    const ClassSchema* schema = findClass(query.className);
    if (schema == nullptr) {
        throw WqlError(WBEM_E_INVALID_CLASS, "no class " + query.className);
    }
    std::vector<std::string> columns;
    for (const std::string& column : query.columns) {
        const Property* known = property(schema->name, column);
        if (known == nullptr) {
            throw WqlError(WBEM_E_INVALID_QUERY, schema->name + std::string(" has no ") + column);
        }
        columns.push_back(known->name);
    }
    // A query that names no columns selects the class's whole schema.
    if (query.columns.empty()) {
        for (const Property& known : schema->properties) {
            columns.push_back(known.name);
        }
    }
    const Property* tested = nullptr;
    if (query.where) {
        tested = property(schema->name, query.where->property);
        if (tested == nullptr) {
            throw WqlError(WBEM_E_INVALID_QUERY,
                           schema->name + std::string(" has no ") + query.where->property);
        }
    }
    std::vector<Selected> out;
    for (const Object& object : objects(schema->name)) {
        if (tested != nullptr) {
            const boost::optional<std::string> value = object.value(tested->name);
            if (!value) {
                continue;  // a property without a value matches nothing
            }
            const WqlQuery::Condition& condition = *query.where;
            const bool holds =
                condition.op == WqlQuery::Condition::Op::Like ? wql_like(*value, condition.value)
                : condition.kind == WqlQuery::Condition::Kind::Number && tested->type != CIM_STRING
                    ? sameNumber(*value, condition.value)
                    : foldNarrow(*value) == foldNarrow(condition.value);
            if (!holds) {
                continue;
            }
        }
        out.push_back(Selected{object, columns});
    }
    return out;
}

size_t Wmi::openComObjects() const {
    return host().resources.openCount(HandleKind::ComObject);
}

size_t Wmi::openComStrings() const {
    return host().resources.openCount(HandleKind::ComString);
}

void Wmi::reset() {
    _objects.clear();
    // Assigning a fresh State puts the run-time settings back to their defaults along with the
    // objects.
    state = State();
}

// Groups the objects by class in table order and keeps their creation order within a class.
// Process rows do not appear, since add keeps them out of the list, and null properties are simply
// absent.
void Wmi::save(boost::property_tree::ptree& out) const {
    for (const ClassSchema& schema : classes()) {
        boost::property_tree::ptree list;
        for (const Object& object : _objects) {
            if (object._class != schema.name) {
                continue;
            }
            boost::property_tree::ptree values;
            for (const auto& value : object._values) {
                // The '\0' separator makes the name a single path step; with the default separator
                // a dot in it would be read as nesting.
                values.put_child(boost::property_tree::ptree::path_type(value.first, '\0'),
                                 boost::property_tree::ptree(value.second));
            }
            list.push_back(std::make_pair("", values));
        }
        if (!list.empty()) {
            out.add_child(boost::property_tree::ptree::path_type(schema.name, '\0'), list);
        }
    }
}

void Wmi::load(const boost::property_tree::ptree& in) {
    for (const auto& list : in) {
        for (const auto& described : list.second) {
            // Appends to the planted objects, so a reset comes first for a clean start. An unknown
            // class or the process class makes add throw, and the objects loaded before it remain.
            Object& object = add(list.first);
            for (const auto& value : described.second) {
                const Property& known = knownProperty(object._class, value.first);
                // What was planted as text stays as it was, malformed or not.
                if (deliveredAsText(known.type)) {
                    object.raw(known.name, value.second.data());
                } else {
                    // Numbers and booleans pass the same check as planted ones, so a description
                    // with a value out of range is refused here.
                    object.set(known.name, value.second.data());
                }
            }
        }
    }
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
