#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <indiscan/DocumentTypeProperty.hpp>
#include <indiscan/DocumentTypes.hpp>
#include <indiscan/EvaluationContext.hpp>
#include <indiscan/IndicatorItem.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Containers.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

template <class Object>
class ItemSteps;

namespace registryitem {

// The predefined root keys, by number.
const uint32_t HIVE_HKEY_CLASSES_ROOT = 0x80000000u;
const uint32_t HIVE_HKEY_CURRENT_USER = 0x80000001u;
const uint32_t HIVE_HKEY_LOCAL_MACHINE = 0x80000002u;
const uint32_t HIVE_HKEY_USERS = 0x80000003u;
const uint32_t HIVE_HKEY_CURRENT_CONFIG = 0x80000005u;

// Value types as the system numbers them; REGTYPE_UNKNOWN marks data that was
// given as text (a needle), never data read from the registry. Key items
// carry type 0, which has no name.
enum _EnumRegistryValueType {
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
    REG_RESOURCE_LIST = 8,
    REG_FULL_RESOURCE_DESCRIPTOR = 9,
    REG_RESOURCE_REQUIREMENTS_LIST = 10,
    REG_QWORD = 11,
    REGTYPE_UNKNOWN = 99,
};

// Field codes of RegistryItem terms.
const char REGISTRYITEM_TAG_TEXT = '0';
const char REGISTRYITEM_TAG_VALUE = '1';
const char REGISTRYITEM_TAG_VALUENAME = '2';
const char REGISTRYITEM_TAG_PATH = '3';
const char REGISTRYITEM_TAG_KEYPATH = '4';
const char REGISTRYITEM_TAG_TYPE = '5';
const char REGISTRYITEM_TAG_HIVE = '6';
const char REGISTRYITEM_TAG_USERNAME = '7';
const char REGISTRYITEM_TAG_SUBKEYCOUNT = '8';
const char REGISTRYITEM_TAG_VALUECOUNT = '9';
const int NUM_SUPPORTED_REGISTRYITEM_TAGS = 10;

// One value's data: the bytes as the system returned them, the type, and the
// text every text term compares, made once when the data is built.
class RegistryData {
public:
    typedef boost::shared_ptr<RegistryData> Ptr;

    // Data read from the registry; a null pointer only with length 0.
    RegistryData(const unsigned char* data, std::size_t dataLen, unsigned int type);
    // A needle given as text: no bytes, REGTYPE_UNKNOWN, the text as it is.
    explicit RegistryData(const std::string& text);

    unsigned int type() const { return _type; }
    const std::vector<unsigned char>& data() const { return _data; }
    const std::string& asUTF8Comparable() const { return _comparable; }

    // The text of the bytes read as their own type, or as the given one:
    // strings up to their first NUL unit (ill-formed UTF-16 dropped), DWORD
    // and QWORD numbers in decimal (empty when the data is too short to hold
    // one), and the empty text for every other type.
    std::string toStr() const;
    std::string toStr(unsigned int type) const;

private:
    std::vector<unsigned char> _data;
    unsigned int _type;
    std::string _comparable;
};

// A value's data; always set from the moment it is built.
class RegistryDataProperty : public DocumentTypeProperty<RegistryData::Ptr> {
public:
    typedef boost::shared_ptr<RegistryDataProperty> Ptr;

    RegistryDataProperty(const unsigned char* data, std::size_t dataLen, unsigned int type);
    // Unset until the callback gives the data; for binding through a step table.
    explicit RegistryDataProperty(const fetch_property_callback_t& fetch);

    void assign(const RegistryData::Ptr& value);
    RegistryDataProperty& operator=(const RegistryData::Ptr& value) override;
};

// Name tables of hives and value types, built once at program start-up
// (build()) and kept for the run.
class RegistryItemLookups {
public:
    // Builds the tables; later calls keep the first tables.
    static void build();

    // A hive's short or full name, or its number in eight hexadecimal digits
    // with or without "0x", in either case. Raises CannotEvaluateBecause
    // "Illegal or unsupported hive value" for anything else.
    static uint32_t resolveHiveLookup(const std::string& text);
    // The short name, or "????".
    static const std::string& resolveHiveName(uint32_t hive);
    // A type name exactly as written ("REG_SZ"), or REGTYPE_UNKNOWN.
    static _EnumRegistryValueType resolveRegType(const std::string& text);

private:
    RegistryItemLookups();
    static const RegistryItemLookups& instance();

    common::Dictionary<std::string, uint32_t> _hiveByText;
    common::Dictionary<uint32_t, std::string> _hiveNames;
    common::Dictionary<std::string, _EnumRegistryValueType> _types;
    static RegistryItemLookups* _instance;
};

// A hive term: the needle names a hive; "is" and "contains" hold for that
// hive, "is not" and "does not contain" for every other.
class RegistryHiveIndicatorItem : public UIntIndicatorItem {
public:
    explicit RegistryHiveIndicatorItem(const OpenIocField::Ptr& field);
    void parseField() override;
    bool evaluateAgainst(const unsigned int& hive) override;
};

// A key-path term: a text term whose needle loses its leading and trailing
// backslashes.
class RegistryPathIndicatorItem : public StringIndicatorItem {
public:
    explicit RegistryPathIndicatorItem(const OpenIocField::Ptr& field);
    void parseField() override;
};

// A value term: the data's text (codes '0' and '1', compared as text) or its
// type (code '5', the needle a type name; only the types are compared).
class RegistryDataIndicatorItem : public IndicatorItem<RegistryData::Ptr> {
public:
    explicit RegistryDataIndicatorItem(const OpenIocField::Ptr& field);
    void parseField() override;
    bool evaluateAgainst(const RegistryData::Ptr& data) override;

private:
    StringIndicatorItem _text;  // the comparison of texts
};

}  // namespace registryitem

// Drops every leading and then every trailing backslash, in place.
void sanitize_keypath(std::string& keyPath);

// One registry key or value met by the walk. A value item has its name, data
// and type, and counts of 0; a key item has no name, empty data of type 0,
// and the counts of its sub-keys and values. Every property is given by the
// constructor; nothing is fetched later.
class RegistryItem : public ADocumentType {
public:
    typedef boost::shared_ptr<RegistryItem> Ptr;
    typedef common::Vector<Ptr> List;

    static Ptr make(const unsigned char* data, std::size_t dataLen, const std::string& valueName,
                    const std::string& keyPath, unsigned int type, uint32_t hive,
                    unsigned int subKeyCount, unsigned int valueCount);
    RegistryItem(const unsigned char* data, std::size_t dataLen, const std::string& valueName,
                 const std::string& keyPath, unsigned int type, uint32_t hive,
                 unsigned int subKeyCount, unsigned int valueCount);
    ~RegistryItem() override;

    // "RegistryItem: ", the short hive name, "\" and the key path; for a
    // value, a blank, its name, ":" and its data's text.
    std::string toStr() const override;
    uint16_t numProperties() const override;
    // Raises: registry items are never stored.
    Poco::JSON::Object::Ptr serialize() override;
    // Every term must hold; the hive and path terms come first, the text
    // terms last. A code the item does not know raises the plain error "One
    // or more terms not implemented" once the others hold, which leaves the
    // indicator open for the next item.
    void evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) override;

    // The evaluation order; every property has its step.
    static const ItemSteps<RegistryItem>& steps();

    // A full-path term ("HKLM\Software\Vendor"): the hive part as a hive term
    // ("is not" for the negated conditions) and the rest as a key-path term
    // with the term's own condition; both must hold.
    bool evaluateForPath(const EvaluationContext::Ptr& context, const OpenIocField::Ptr& field);

    // The properties; their codes and kinds are in steps().
    UTF8StringDocumentTypeProperty<true>::Ptr ValueName;
    // Part of the item's published shape (its property count); never given
    // a value, read by no term.
    StringDocumentTypeProperty<true>::Ptr Reserved;
    UTF8StringDocumentTypeProperty<false>::Ptr KeyPath;
    registryitem::RegistryDataProperty::Ptr Value;
    UIntDocumentTypeProperty<true>::Ptr Hive;
    UIntDocumentTypeProperty<true>::Ptr SubKeyCount;
    UIntDocumentTypeProperty<true>::Ptr ValueCount;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
