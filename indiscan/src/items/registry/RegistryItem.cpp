/*
 * Holds one registry key or value as a document and tests it against the terms of an indicator.
 * RegistryItem::evaluate runs the shared table from steps(), where each term code leads to an
 * indicator item that parses the needle and compares it with a property. RegistryData turns raw
 * bytes into comparable text once, at construction, and also serves as the needle for type and
 * data terms. Hive and type names come from one RegistryItemLookups instance, so build() must run
 * before such a term is parsed or an item is turned into text. A full path term is split into hive
 * and key path and sent through evaluate again.
 */
#include <indiscan/RegistryItem.hpp>

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <cstdio>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/ItemSteps.hpp>

#include "Encodings.hpp"
#include "Exception.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace registryitem {

namespace {

// Little-endian unsigned number of `width` bytes in decimal; the empty text
// when the data is too short to hold one (nothing beyond the data is read).
std::string littleEndianDecimal(const std::vector<unsigned char>& data, std::size_t width) {
    // Data longer than width is accepted and only its first width bytes count.
    if (data.size() < width) {
        return std::string();
    }
    unsigned long long value = 0;
    // Starts at the highest byte and shifts the rest in below it. The bytes 10 27 00 00 (hex) give
    // 0, 0, 39 and then 39 * 256 + 16 = 10000. A width of up to 8 fits the accumulator.
    for (std::size_t i = width; i > 0; --i) {
        value = (value << 8) | data[i - 1];
    }
    return std::to_string(value);
}

// Changes only the ASCII letters a to z and leaves other bytes as they are, so UTF-8 sequences
// stay intact whatever the locale.
std::string upperCopy(const std::string& text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

}  // namespace

// Data as read from the registry, or a needle that names only a type (null data, length 0). The
// bytes are copied, so the caller's buffer may go away afterwards.
RegistryData::RegistryData(const unsigned char* data, std::size_t dataLen, unsigned int type)
    : _data(), _type(type), _comparable() {
    // REGTYPE_UNKNOWN is reserved for text needles; evaluateAgainst tells the two kinds of needle
    // apart by it.
    BOOST_ASSERT(REGTYPE_UNKNOWN != type);
    BOOST_ASSERT_MSG(data != nullptr || 0 == dataLen, "0 == dataLen");
    if (data != nullptr) {
        _data.assign(data, data + dataLen);
    }
    // Must come last, because toStr() reads both _data and _type. Comparisons use this stored text
    // and do not convert the bytes again.
    _comparable = toStr();
}

// A text needle. The text lives only in _comparable; with no bytes stored, toStr() returns the
// empty text for it.
RegistryData::RegistryData(const std::string& text)
    : _data(), _type(REGTYPE_UNKNOWN), _comparable(text) {}

std::string RegistryData::toStr() const {
    return toStr(_type);
}

// Reads the stored bytes as the given type, which need not be the type they were stored with.
// Types without a case here, such as REG_BINARY and REG_MULTI_SZ, give the empty text, and so does
// empty data.
std::string RegistryData::toStr(unsigned int type) const {
    if (_data.empty()) {
        return std::string();
    }
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            // Up to the first NUL unit; without one, every whole unit.
            std::size_t units = _data.size() / 2;
            // Works in units of two bytes, so an odd last byte is dropped. For 41 00 00 00 42 00
            // (hex) units starts at 3, the NUL at index 1 lowers it to 1, and the two bytes
            // converted give "A".
            for (std::size_t i = 0; i < units; ++i) {
                if (_data[2 * i] == 0 && _data[2 * i + 1] == 0) {
                    units = i;
                    break;
                }
            }
            return common::utf16le_bytes_to_utf8(_data.data(), units * 2);
        }
        case REG_DWORD:
            return littleEndianDecimal(_data, 4);
        case REG_QWORD:
            return littleEndianDecimal(_data, 8);
        default:
            return std::string();
    }
}

// The value is set at once, so the bound fetch is one that must never be needed.
RegistryDataProperty::RegistryDataProperty(const unsigned char* data, std::size_t dataLen,
                                           unsigned int type)
    : DocumentTypeProperty<RegistryData::Ptr>(&fail_fetch) {
    assign(boost::make_shared<RegistryData>(data, dataLen, type));
    BOOST_ASSERT(_isSet);
}

// Leaves the value unset until the given fetch supplies it.
RegistryDataProperty::RegistryDataProperty(const fetch_property_callback_t& fetch)
    : DocumentTypeProperty<RegistryData::Ptr>(fetch) {}

// Names the base class explicitly, since this class's own operator= hides the inherited one and
// calls assign; an unqualified assignment would recurse.
void RegistryDataProperty::assign(const RegistryData::Ptr& value) {
    DocumentTypeProperty<RegistryData::Ptr>::operator=(value);
}

RegistryDataProperty& RegistryDataProperty::operator=(const RegistryData::Ptr& value) {
    assign(value);
    return *this;
}

// Null until build() has run; instance() relies on that.
RegistryItemLookups* RegistryItemLookups::_instance = nullptr;

// Fills the tables that translate between names and numbers. Hives can be found by four spellings
// but are shown by their short name only.
RegistryItemLookups::RegistryItemLookups() {
    struct Hive {
        uint32_t number;
        const char* shortName;
        const char* fullName;
    };
    static const Hive hives[] = {
        {HIVE_HKEY_CLASSES_ROOT, "HKCR", "HKEY_CLASSES_ROOT"},
        {HIVE_HKEY_CURRENT_USER, "HKCU", "HKEY_CURRENT_USER"},
        {HIVE_HKEY_LOCAL_MACHINE, "HKLM", "HKEY_LOCAL_MACHINE"},
        {HIVE_HKEY_USERS, "HKU", "HKEY_USERS"},
        {HIVE_HKEY_CURRENT_CONFIG, "HKCC", "HKEY_CURRENT_CONFIG"},
    };
    for (const Hive& hive : hives) {
        // Eight hex digits and the closing NUL. A hive numbered 0x80000002 would be entered as
        // "80000002" and "0X80000002"; the prefix has a capital X because lookups convert the text
        // to upper case first.
        char hex[9];
        std::snprintf(hex, sizeof(hex), "%08X", static_cast<unsigned int>(hive.number));
        _hiveByText[hive.shortName] = hive.number;
        _hiveByText[hive.fullName] = hive.number;
        _hiveByText[std::string("0X") + hex] = hive.number;
        _hiveByText[hex] = hive.number;
        _hiveNames[hive.number] = hive.shortName;
    }
    static const struct {
        const char* name;
        _EnumRegistryValueType type;
    } types[] = {
        {"REG_SZ", REG_SZ},
        {"REG_EXPAND_SZ", REG_EXPAND_SZ},
        {"REG_BINARY", REG_BINARY},
        {"REG_DWORD", REG_DWORD},
        {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN},
        {"REG_LINK", REG_LINK},
        {"REG_MULTI_SZ", REG_MULTI_SZ},
        {"REG_RESOURCE_LIST", REG_RESOURCE_LIST},
        {"REG_FULL_RESOURCE_DESCRIPTOR", REG_FULL_RESOURCE_DESCRIPTOR},
        {"REG_RESOURCE_REQUIREMENTS_LIST", REG_RESOURCE_REQUIREMENTS_LIST},
        {"REG_QWORD", REG_QWORD},
    };
    // Type names are stored exactly as written, and resolveRegType does not change the case of its
    // text, so "reg_sz" is not found.
    for (const auto& type : types) {
        _types[type.name] = type.type;
    }
}

// Calling it again changes nothing, so references handed out earlier stay valid.
void RegistryItemLookups::build() {
    if (_instance == nullptr) {
        _instance = new RegistryItemLookups();  // kept for the whole run
    }
}

// Does not create the tables itself: build() must have been called before.
const RegistryItemLookups& RegistryItemLookups::instance() {
    BOOST_ASSERT_MSG(NULL != _instance, "NULL != instance");
    return *_instance;
}

// Accepts the short name, the full name or the number in hex, in any letter case. Text that
// matches none raises, so a misspelt hive is not mistaken for a term that merely fails.
uint32_t RegistryItemLookups::resolveHiveLookup(const std::string& text) {
    const RegistryItemLookups& lookups = instance();
    const auto found = lookups._hiveByText.find(upperCopy(text));
    if (found == lookups._hiveByText.end()) {
        throw CannotEvaluateBecause("Illegal or unsupported hive value");
    }
    return found->second;
}

// Returns a reference, which is why the fallback is a static string; the other names live in the
// instance, which is never deleted.
const std::string& RegistryItemLookups::resolveHiveName(uint32_t hive) {
    static const std::string unknown = "????";
    const RegistryItemLookups& lookups = instance();
    const auto found = lookups._hiveNames.find(hive);
    return found == lookups._hiveNames.end() ? unknown : found->second;
}

// Reports an unknown name by REGTYPE_UNKNOWN instead of raising; the caller has to check for it.
_EnumRegistryValueType RegistryItemLookups::resolveRegType(const std::string& text) {
    const RegistryItemLookups& lookups = instance();
    const auto found = lookups._types.find(text);
    return found == lookups._types.end() ? REGTYPE_UNKNOWN : found->second;
}

namespace {

// Relies on the four conditions is, is not, contains and does not contain having consecutive
// character values, with CONDITION_IS the lowest.
bool isTextCondition(char condition) {
    return condition >= CONDITION_IS && condition <= CONDITION_DOES_NOT_CONTAIN;
}

bool isPositive(char condition) {
    return condition == CONDITION_IS || condition == CONDITION_CONTAINS;
}

}  // namespace

RegistryHiveIndicatorItem::RegistryHiveIndicatorItem(const OpenIocField::Ptr& field)
    : UIntIndicatorItem(field) {}

// The needle is a name rather than a decimal number, so the hive table replaces the integer
// parsing of the base class.
void RegistryHiveIndicatorItem::parseField() {
    if (!isTextCondition(_field->condition())) {
        throw CannotEvaluateBecause("Unsupported condition");
    }
    _value = RegistryItemLookups::resolveHiveLookup(_field->needle());
}

// A hive has no parts, so "contains" works like "is" and "does not contain" like "is not".
// Comparing the two booleans covers both kinds: for "is not HKCU" on an HKLM item, false == false
// holds.
bool RegistryHiveIndicatorItem::evaluateAgainst(const unsigned int& hive) {
    return (hive == value()) == isPositive(_field->condition());
}

RegistryPathIndicatorItem::RegistryPathIndicatorItem(const OpenIocField::Ptr& field)
    : StringIndicatorItem(field) {}

void RegistryPathIndicatorItem::parseField() {
    StringIndicatorItem::parseField();
    sanitize_keypath(_value);
}

// _text is a second item over the same field. It does the string comparison for text needles,
// including the negated conditions.
RegistryDataIndicatorItem::RegistryDataIndicatorItem(const OpenIocField::Ptr& field)
    : IndicatorItem<RegistryData::Ptr>(field), _text(field) {}

// The term's code decides what the needle means: a type name becomes a needle with a type and no
// bytes, anything else becomes a text needle.
void RegistryDataIndicatorItem::parseField() {
    if (!isTextCondition(_field->condition())) {
        throw CannotEvaluateBecause("Unexpected condition");
    }
    if (_field->code() == REGISTRYITEM_TAG_TYPE) {
        const _EnumRegistryValueType type = RegistryItemLookups::resolveRegType(_field->needle());
        // Must be caught before the needle is made, because the RegistryData constructor asserts a
        // known type and evaluateAgainst would take REGTYPE_UNKNOWN for a text needle.
        if (type == REGTYPE_UNKNOWN) {
            throw common::Exception("Unknown value type specified");
        }
        _value = boost::make_shared<RegistryData>(nullptr, 0, type);
    } else {
        _value = boost::make_shared<RegistryData>(_field->needle());
    }
}

// Data from an item always has a real type; only needles may carry REGTYPE_UNKNOWN. A text needle
// is compared with the data's text, so a DWORD holding 10 is matched by the needle "10". A type
// needle compares the types and ignores the bytes.
bool RegistryDataIndicatorItem::evaluateAgainst(const RegistryData::Ptr& data) {
    BOOST_ASSERT_MSG(data->type() != REGTYPE_UNKNOWN, "value->type() != REGTYPE_UNKNOWN");
    const RegistryData::Ptr& needle = value();
    if (needle->type() == REGTYPE_UNKNOWN) {
        return _text.evaluateAgainst(data->asUTF8Comparable());
    }
    return (data->type() == needle->type()) == isPositive(_field->condition());
}

}  // namespace registryitem

// Removes backslashes at both ends and keeps those between the parts. Text made of nothing else
// becomes empty.
void sanitize_keypath(std::string& keyPath) {
    const std::string::size_type start = keyPath.find_first_not_of('\\');
    if (start == std::string::npos) {
        keyPath.clear();
        return;
    }
    const std::string::size_type end = keyPath.find_last_not_of('\\') + 1;
    BOOST_ASSERT_MSG(end >= start, "end >= start");
    keyPath = keyPath.substr(start, end - start);
}

using namespace registryitem;

RegistryItem::Ptr RegistryItem::make(const unsigned char* data, std::size_t dataLen,
                                     const std::string& valueName, const std::string& keyPath,
                                     unsigned int type, uint32_t hive, unsigned int subKeyCount,
                                     unsigned int valueCount) {
    return boost::make_shared<RegistryItem>(data, dataLen, valueName, keyPath, type, hive,
                                            subKeyCount, valueCount);
}

// Sets every property but Reserved, which has no argument and whose fetch fails if it is ever
// asked for. The key path is stored as given, whereas key path needles are trimmed of outer
// backslashes. type must not be REGTYPE_UNKNOWN.
RegistryItem::RegistryItem(const unsigned char* data, std::size_t dataLen,
                           const std::string& valueName, const std::string& keyPath,
                           unsigned int type, uint32_t hive, unsigned int subKeyCount,
                           unsigned int valueCount)
    : ValueName(boost::make_shared<UTF8StringDocumentTypeProperty<true>>(valueName)),
      Reserved(boost::make_shared<StringDocumentTypeProperty<true>>(&fail_fetch)),
      KeyPath(boost::make_shared<UTF8StringDocumentTypeProperty<false>>(keyPath)),
      Value(boost::make_shared<RegistryDataProperty>(data, dataLen, type)),
      Hive(boost::make_shared<UIntDocumentTypeProperty<true>>(hive)),
      SubKeyCount(boost::make_shared<UIntDocumentTypeProperty<true>>(subKeyCount)),
      ValueCount(boost::make_shared<UIntDocumentTypeProperty<true>>(valueCount)) {}

RegistryItem::~RegistryItem() = default;

std::string RegistryItem::toStr() const {
    BOOST_ASSERT(7 == (*this).numProperties());
    BOOST_ASSERT(Hive->isSet() && KeyPath->isSet() && ValueName->isSet() && Value->isSet());
    std::string text = "RegistryItem: " + RegistryItemLookups::resolveHiveName(Hive->value()) +
                       "\\" + KeyPath->value();
    if (!ValueName->isNull()) {
        BOOST_ASSERT(Value->isSet() && !Value->isNull());
        text += " " + ValueName->value() + ":" + Value->value()->asUTF8Comparable();
    }
    return text;
}

// Counts distinct properties: Hive, Value and ValueName appear in two steps each, yet the asserts
// in toStr and evaluate expect 7.
uint16_t RegistryItem::numProperties() const {
    return steps().numProperties();
}

Poco::JSON::Object::Ptr RegistryItem::serialize() {
    throw common::Exception("serialize not implemented");
}

// Tests a term that gives hive and key path in one text by turning it into two separate terms.
// "HKLM\Software\Run" becomes the hive "hklm" and the key path "software\run". The result is
// returned, and the hit is recorded only on the temporary indicator.
bool RegistryItem::evaluateForPath(const EvaluationContext::Ptr& context,
                                   const OpenIocField::Ptr& field) {
    BOOST_ASSERT(field->code() == REGISTRYITEM_TAG_PATH || field->code() == REGISTRYITEM_TAG_TEXT);
    BOOST_ASSERT(Hive->isSet() && KeyPath->isSet());
    std::string needle = field->needle();
    for (char& c : needle) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // Only the first backslash separates. Without one the whole needle is taken as the hive and
    // the key path is empty.
    const std::string::size_type slash = needle.find('\\');
    const std::string hiveText = needle.substr(0, slash);
    const std::string keyPath =
        slash == std::string::npos ? std::string() : needle.substr(slash + 1);
    LOG_DEBUG("Creating pseudo evaluate for hive '" << hiveText << "' and keypath '" << keyPath
                                                    << "'");
    OpenIocIndicator::Ptr pseudo = boost::make_shared<OpenIocIndicator>("xxxxxxxx");
    // The hive part is always a complete name, so "contains" is narrowed to "is" and "does not
    // contain" to "is not"; the key path term keeps the original condition.
    const char hiveCondition = isPositive(field->condition()) ? CONDITION_IS : CONDITION_IS_NOT;
    pseudo->addField(
        boost::make_shared<OpenIocField>(REGISTRYITEM_TAG_HIVE, hiveCondition, hiveText));
    pseudo->addField(
        boost::make_shared<OpenIocField>(REGISTRYITEM_TAG_KEYPATH, field->condition(), keyPath));
    // Goes through the full step table again. The recursion ends there, because the temporary
    // indicator has only hive and key path terms and so never reaches the path step.
    evaluate(context, pseudo);
    LOG_DEBUG("Internal pseudo search has hit: " << (pseudo->hasHit() ? 1 : 0));
    return pseudo->hasHit();
}

namespace {

// Every term of the code, in input order, by the test; counts those that hold.
template <class Test>
bool eachTermHolds(StepRun& run, char code, const Test& holds) {
    // A code the indicator does not use counts as held and leaves run.satisfied alone, so the
    // evaluation goes on to the next step.
    const auto fields = run.terms.fields().find(code);
    if (fields == run.terms.fields().end()) {
        return true;
    }
    for (const OpenIocField::Ptr& field : *fields->second) {
        if (!holds(field)) {
            return false;
        }
        // Counted term by term: if the third of three terms fails, the first two remain counted.
        ++run.satisfied;
    }
    return true;
}

// A user-name term only asks for the users' hive: the walk's start point
// already chose the user.
class UserNameIndicatorItem {
public:
    // The field is dropped on purpose: neither the user name nor the condition affects the result.
    explicit UserNameIndicatorItem(const OpenIocField::Ptr&) {}
    bool evaluate(const UIntDocumentTypeProperty<true>::Ptr& hive) const {
        return hive->value() == HIVE_HKEY_USERS;
    }
};

// Passes on run.context, so the nested evaluation works in the same context as the outer one.
bool pathTermsHold(RegistryItem& item, StepRun& run) {
    return eachTermHolds(run, REGISTRYITEM_TAG_PATH, [&item, &run](const OpenIocField::Ptr& field) {
        return item.evaluateForPath(run.context, field);
    });
}

// Code '0': the value name, the value's text and the key path, each as its
// own term. Positive conditions hold when one of them does, negated ones
// when all do.
bool textTermsHold(RegistryItem& item, StepRun& run) {
    return eachTermHolds(run, REGISTRYITEM_TAG_TEXT, [&item](const OpenIocField::Ptr& field) {
        // The value at which the search can stop early: true for positive conditions, false for
        // negated ones. If neither the name nor the data gives it, the key path decides. For "does
        // not contain run" with the key Software\Run, name and data may both hold, but the key
        // path returns false and so does the term.
        const bool anyWanted = isPositive(field->condition());
        if (StringIndicatorItem(field).evaluate(item.ValueName) == anyWanted) {
            return anyWanted;
        }
        if (RegistryDataIndicatorItem(field).evaluate(item.Value) == anyWanted) {
            return anyWanted;
        }
        return RegistryPathIndicatorItem(field).evaluate(item.KeyPath);
    });
}

}  // namespace

// The table is built on first use and shared by all items. The order of its entries is the order
// in which terms are taken, so hive and counts can rule an item out before any text is compared.
// Reserved has no term code and is listed so that it is counted among the properties. An indicator
// without terms is a hit.
const ItemSteps<RegistryItem>& RegistryItem::steps() {
    typedef RegistryItem R;
    static const ItemSteps<RegistryItem> table(
        {
            termStep<RegistryHiveIndicatorItem>(REGISTRYITEM_TAG_HIVE, "Hive", &R::Hive),
            termStep<UserNameIndicatorItem>(REGISTRYITEM_TAG_USERNAME, "Hive", &R::Hive),
            termStep<UIntIndicatorItem>(REGISTRYITEM_TAG_SUBKEYCOUNT, "SubKeyCount",
                                        &R::SubKeyCount),
            termStep<UIntIndicatorItem>(REGISTRYITEM_TAG_VALUECOUNT, "ValueCount", &R::ValueCount),
            termStep<RegistryPathIndicatorItem>(REGISTRYITEM_TAG_KEYPATH, "KeyPath", &R::KeyPath),
            customStep<RegistryItem>(std::string(1, REGISTRYITEM_TAG_PATH), &pathTermsHold),
            termStep<StringIndicatorItem>(REGISTRYITEM_TAG_VALUENAME, "ValueName", &R::ValueName),
            termStep<RegistryDataIndicatorItem>(REGISTRYITEM_TAG_TYPE, "Value", &R::Value),
            termStep<RegistryDataIndicatorItem>(REGISTRYITEM_TAG_VALUE, "Value", &R::Value),
            propertyStep(std::string(1, REGISTRYITEM_TAG_TEXT), "ValueName", &R::ValueName,
                         &textTermsHold),
            untestedProperty("Reserved", &R::Reserved),
        },
        ItemEnd{nullptr, {false, "One or more terms not implemented"}, /*hitWithoutTerms=*/true});
    return table;
}

// Entered a second time, with a temporary indicator, while a path term is being tested, so it must
// not keep state of its own in the item between steps.
void RegistryItem::evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) {
    BOOST_ASSERT(7 == (*this).numProperties());
    steps().evaluate(*this, context, indicator);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
