#pragma once

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <string>
#include <typeinfo>
#include <utility>

#include <indiscan/DocumentTypeProperty.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Containers.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Conditions of a term.
const char CONDITION_IS = '0';
const char CONDITION_IS_NOT = '1';
const char CONDITION_CONTAINS = '2';
const char CONDITION_DOES_NOT_CONTAIN = '3';

// A needle parsed into the type a term compares with.
template <typename T>
class ParsedNeedleOf : public ParsedNeedle {
public:
    explicit ParsedNeedleOf(T parsed) : value(std::move(parsed)) {}
    const T value;
};

// One term of an indicator, typed for the property it is tested against. The
// needle is parsed on first use, before any property is fetched, so a bad
// term costs no fetch; a needle that fails to parse is parsed again next time.
// An item is made for every object, but the parsed needle is kept by the term
// (see value()), so each term is parsed once per evaluation.
template <typename _DocTypePropType>
class IndicatorItem {
public:
    typedef boost::shared_ptr<IndicatorItem> Ptr;
    typedef DocumentTypeProperty<_DocTypePropType> Property;
    typedef DocumentTypeProperty<typename common::Vector<_DocTypePropType>::Ptr> ListProperty;

    explicit IndicatorItem(const OpenIocField::Ptr& field)
        : _value(), _field(field), _parsed(false), _needle(nullptr) {}
    IndicatorItem(const IndicatorItem&) = delete;
    IndicatorItem& operator=(const IndicatorItem&) = delete;
    virtual ~IndicatorItem() = default;

    // The term against one value. A null property satisfies no condition,
    // not even a negative one.
    virtual bool evaluate(const typename Property::Ptr& property) {
        value();
        property->maybeFetch();
        BOOST_ASSERT_MSG(property->isSet(), "Property is not set (possibly even after callback)");
        if (property->isNull()) {
            return false;
        }
        return evaluateAgainst(property->value());
    }

    // The term against a list: "is" and "contains" hold when some element
    // satisfies them, "is not" and "does not contain" when every element does.
    // A null list (or no list at all) satisfies no condition.
    virtual bool evaluate(const typename ListProperty::Ptr& property) {
        value();
        property->maybeFetch();
        BOOST_ASSERT_MSG(property->isSet(), "Property is not set (possibly even after callback)");
        if (property->isNull() || !property->value()) {
            return false;
        }
        bool otherwise = false;
        switch (_field->condition()) {
            case CONDITION_IS:
            case CONDITION_CONTAINS:
                otherwise = false;
                break;
            case CONDITION_IS_NOT:
            case CONDITION_DOES_NOT_CONTAIN:
                otherwise = true;
                break;
            default:
                BOOST_ASSERT_MSG(false, "unreachable");
        }
        for (const auto& element : *property->value()) {
            if (evaluateAgainst(element) != otherwise) {
                return !otherwise;
            }
        }
        return otherwise;
    }

    // Fills _value from the term, or raises. It must depend on the term
    // alone: its result is shared by every item of the same class on the term.
    virtual void parseField() = 0;
    // One value against the needle under the term's condition.
    virtual bool evaluateAgainst(const _DocTypePropType& value) = 0;

    // The parsed needle (read it here, not in _value): taken from the term
    // when an item of this class has parsed it before, else parsed and kept.
    const _DocTypePropType& value() {
        if (!_parsed) {
            const std::type_info& parser = typeid(*this);
            const ParsedNeedle* kept = _field->parsedNeedle(parser);
            if (kept == nullptr) {
                parseField();
                kept = &_field->keepParsedNeedle(
                    parser,
                    boost::make_shared<const ParsedNeedleOf<_DocTypePropType>>(std::move(_value)));
            }
            _needle = &static_cast<const ParsedNeedleOf<_DocTypePropType>*>(kept)->value;
            _parsed = true;
        }
        return *_needle;
    }

protected:
    _DocTypePropType _value;  // filled by parseField, then moved to the term
    OpenIocField::Ptr _field;
    bool _parsed;

private:
    const _DocTypePropType* _needle;  // kept by the term
};

// The typed term of class Item for `field`, made on first use and kept by the
// term, which it points back at without owning it. An item holds nothing of
// the object it was last tested against, so the core loop tests the same
// item on every object rather than building one per object and term.
template <class Item>
Item& keptItemFor(const OpenIocField::Ptr& field) {
    void* kept = field->keptItem(typeid(Item));
    if (kept == nullptr) {
        kept = field->keepItem(typeid(Item), boost::make_shared<Item>(OpenIocField::Ptr(
                                                 OpenIocField::Ptr(), field.get())));
    }
    return *static_cast<Item*>(kept);
}

// Text, compared ignoring the case of ASCII letters.
class StringIndicatorItem : public IndicatorItem<std::string> {
public:
    typedef boost::shared_ptr<StringIndicatorItem> Ptr;

    explicit StringIndicatorItem(const OpenIocField::Ptr& field);

    void parseField() override;
    bool evaluateAgainst(const std::string& text) override;
};

// A timestamp, compared as text. For "is" and "is not" the needle must be a
// whole ISO 8601 timestamp.
class ISO8601IndicatorItem : public StringIndicatorItem {
public:
    typedef boost::shared_ptr<ISO8601IndicatorItem> Ptr;

    explicit ISO8601IndicatorItem(const OpenIocField::Ptr& field);

    void parseField() override;
};

// Numbers and flags: "is" and "is not" only.

class UInt64IndicatorItem : public IndicatorItem<unsigned long long> {
public:
    typedef boost::shared_ptr<UInt64IndicatorItem> Ptr;
    explicit UInt64IndicatorItem(const OpenIocField::Ptr& field);
    void parseField() override;
    bool evaluateAgainst(const unsigned long long& value) override;
};

class ULongIndicatorItem : public IndicatorItem<unsigned long> {
public:
    typedef boost::shared_ptr<ULongIndicatorItem> Ptr;
    explicit ULongIndicatorItem(const OpenIocField::Ptr& field);
    void parseField() override;
    bool evaluateAgainst(const unsigned long& value) override;
};

class LongIndicatorItem : public IndicatorItem<long> {
public:
    typedef boost::shared_ptr<LongIndicatorItem> Ptr;
    explicit LongIndicatorItem(const OpenIocField::Ptr& field);
    void parseField() override;
    bool evaluateAgainst(const long& value) override;
};

class UIntIndicatorItem : public IndicatorItem<unsigned int> {
public:
    typedef boost::shared_ptr<UIntIndicatorItem> Ptr;
    explicit UIntIndicatorItem(const OpenIocField::Ptr& field);
    void parseField() override;
    bool evaluateAgainst(const unsigned int& value) override;
};

class IntIndicatorItem : public IndicatorItem<int> {
public:
    typedef boost::shared_ptr<IntIndicatorItem> Ptr;
    explicit IntIndicatorItem(const OpenIocField::Ptr& field);
    void parseField() override;
    bool evaluateAgainst(const int& value) override;
};

class BoolIndicatorItem : public IndicatorItem<bool> {
public:
    typedef boost::shared_ptr<BoolIndicatorItem> Ptr;
    explicit BoolIndicatorItem(const OpenIocField::Ptr& field);
    void parseField() override;
    bool evaluateAgainst(const bool& value) override;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
