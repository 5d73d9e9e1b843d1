#pragma once
// WMI of the host, namespace ROOT\CIMV2: the classes the set's code asks
// about, each with its properties' CIM types as the platform documents
// them, and the objects a test describes (part of the description).
// Win32_Process objects are the processes of the process table, one truth
// for both. Values are kept as text and delivered as WMI delivers them:
// strings, uint64, sint64 and datetime as COM strings (VT_BSTR), uint16,
// sint32 and uint32 as VT_I4, sint16 as VT_I2, uint8 as VT_UI1, booleans
// as VT_BOOL; a property without a value as VT_NULL.
//
// The run-time state is COM's on this process: set up on the thread,
// security set. COM objects and COM strings are resources of the ledger,
// so a test that leaks one fails.

#include <boost/optional.hpp>
#include <map>
#include <string>
#include <vector>

#include "Area.hpp"
#include "zwin/wmi.h"

namespace zelvor {
namespace platform {
namespace sim {

struct WqlQuery;

class Wmi : public Area {
public:
    struct Property {
        const char* name;
        CIMTYPE type;
    };
    // The properties of a class (its name without regard to case); null for
    // a class the host does not know.
    static const std::vector<Property>* schema(const std::string& className);
    // A property of the class; null when it has none.
    static const Property* property(const std::string& className, const std::string& name);

    class Object {
    public:
        // The value of a property in the text of its CIM type: decimal for
        // numbers, TRUE or FALSE, a DMTF date (yyyymmddHHMMSS.mmmmmmsUUU),
        // any text for strings. Throws std::invalid_argument for a property
        // the class does not have or a value not of its type.
        Object& set(const std::string& property, const std::string& value);
        // No value (the starting state of every property).
        Object& null(const std::string& property);
        // Text as it stands for a property delivered as text (string,
        // uint64, sint64, datetime): a value WMI should never give.
        Object& raw(const std::string& property, const std::string& text);

        const std::string& className() const { return _class; }
        // The value of a property, by its schema name; none when null.
        boost::optional<std::string> value(const std::string& property) const;
        const std::map<std::string, std::string>& values() const { return _values; }

    private:
        friend class Wmi;
        std::string _class;  // the schema's spelling
        std::map<std::string, std::string> _values;
    };

    // A new object of the class, after those described. Throws
    // std::invalid_argument for an unknown class and for Win32_Process
    // (described in the process table).
    Object& add(const std::string& className);
    // The objects of a class now, in order (null for an unknown class).
    std::vector<Object> objects(const std::string& className) const;
    // The objects a query selects, with only the columns it asks for;
    // throws WqlError (WBEM_E_INVALID_CLASS, WBEM_E_INVALID_QUERY).
    struct Selected {
        Object object;
        std::vector<std::string> columns;  // schema names
    };
    std::vector<Selected> select(const WqlQuery& query) const;

    // COM objects and COM strings open now.
    size_t openComObjects() const;
    size_t openComStrings() const;

    // Run-time state, for the API bodies.
    struct State {
        bool comInitialised = false;
        bool securityInitialised = false;
    };
    State state;

    const char* section() const override { return "wmi"; }
    void reset() override;
    void save(boost::property_tree::ptree& out) const override;
    void load(const boost::property_tree::ptree& in) override;

private:
    std::vector<Object> _objects;  // in the order described, every class
};

// The type a CIM type is delivered as.
VARTYPE delivered_type(CIMTYPE type);

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
