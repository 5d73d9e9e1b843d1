/*
 * Matches one local account against the terms of an indicator. An item starts with only its name;
 * whoever lists the accounts assigns the other seven properties, and evaluate then hands the item
 * to a static step table that all items share. Security-type terms get an indicator class of their
 * own, which turns a number into a type name through securityTypeLookup, the same table the
 * Windows listing uses to fill SIDType. Number and property therefore meet as text.
 */
#include "items/user/UserItem.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <map>

#include <indiscan/IndicatorItem.hpp>
#include <indiscan/ItemSteps.hpp>

#include "Conversions.hpp"
#include "Exception.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// A security-type term (code '6') may name the type by number: a number of
// the table becomes its name, any other number fails the term whatever its
// condition, and 0 or a text is compared as text.
class SecurityTypeIndicatorItem : public StringIndicatorItem {
public:
    explicit SecurityTypeIndicatorItem(const OpenIocField::Ptr& field)
        : SecurityTypeIndicatorItem(field, translated(field)) {}

    using StringIndicatorItem::evaluate;
    bool evaluate(const Property::Ptr& property) override {
        // _known is tested first, so for a number outside the table the base class never looks at
        // the condition: "10" gives false even with a condition that strings do not support.
        return _known && StringIndicatorItem::evaluate(property);
    }

private:
    // The base class is built from a term even when the translation found none, so it gets the
    // original one; _known is then false and that term is never compared.
    SecurityTypeIndicatorItem(const OpenIocField::Ptr& field, const OpenIocField::Ptr& byName)
        : StringIndicatorItem(byName ? byName : field), _known(static_cast<bool>(byName)) {}

    // The term to compare, or an empty pointer for a number outside the table.
    static OpenIocField::Ptr translated(const OpenIocField::Ptr& field) {
        unsigned int number = 0;
        try {
            number = common::string_to_uint(field->needle());
        } catch (const common::Exception&) {
            // 0 can stand for "not a number" because the table starts at 1: "sidtypeuser" raises,
            // becomes 0 and leaves the term as written, while "2" goes on to become
            // "SidTypeGroup".
            number = 0;
        }
        if (number == 0) {
            return field;
        }
        std::string name;
        if (!UserItem::securityTypeLookup(number, name)) {
            return OpenIocField::Ptr();
        }
        LOG_TRACE("Translated user's security type search from " << number << " to " << name);
        return boost::make_shared<OpenIocField>(field->code(), field->condition(), name);
    }

    const bool _known;
};

}  // namespace

const ItemSteps<UserItem>& UserItem::steps() {
    typedef UserItem U;
    // The position in this list, not the code, decides when a term is taken: 0, 1, 2, 5, 6, 3, 4,
    // 7.
    static const ItemSteps<UserItem> table({
        termStep<StringIndicatorItem>('0', "Name", &U::Name),
        termStep<StringIndicatorItem>('1', "FullName", &U::FullName),
        termStep<StringIndicatorItem>('2', "Description", &U::Description),
        termStep<StringIndicatorItem>('5', "SID", &U::SID),
        termStep<SecurityTypeIndicatorItem>('6', "SIDType", &U::SIDType),
        termStep<BoolIndicatorItem>('3', "Lockout", &U::Lockout),
        termStep<BoolIndicatorItem>('4', "PasswordRequired", &U::PasswordRequired),
        termStep<BoolIndicatorItem>('7', "Disabled", &U::Disabled),
    });
    return table;
}

UserItem::Ptr UserItem::make(const std::string& name) {
    return boost::make_shared<UserItem>(name);
}

// Only the name has a value here. The other properties start with fail_fetch as their source, so
// the maker must assign each one or set it null before the item is evaluated.
UserItem::UserItem(const std::string& name)
    : Name(boost::make_shared<Text>(name)),
      FullName(boost::make_shared<Text>(&fail_fetch)),
      Description(boost::make_shared<Text>(&fail_fetch)),
      Lockout(boost::make_shared<Flag>(&fail_fetch)),
      PasswordRequired(boost::make_shared<Flag>(&fail_fetch)),
      SID(boost::make_shared<Text>(&fail_fetch)),
      SIDType(boost::make_shared<Text>(&fail_fetch)),
      Disabled(boost::make_shared<Flag>(&fail_fetch)) {}

UserItem::~UserItem() = default;

std::string UserItem::toStr() const {
    BOOST_ASSERT(8 == (*this).numProperties());
    // An empty account name makes Name null, and the text then ends after the prefix.
    return "UserItem: " + (Name->isNull() ? std::string() : Name->value());
}

uint16_t UserItem::numProperties() const {
    return steps().numProperties();
}

Poco::JSON::Object::Ptr UserItem::serialize() {
    throw common::Exception("serialize not implemented");
}

bool UserItem::securityTypeLookup(unsigned int type, std::string& name) {
    static const std::map<unsigned int, std::string> _securityTypeLookup = {
        {1, "SidTypeUser"},    {2, "SidTypeGroup"},          {3, "SidTypeDomain"},
        {4, "SidTypeAlias"},   {5, "SidTypeWellKnownGroup"}, {6, "SidTypeDeletedAccount"},
        {7, "SidTypeInvalid"}, {8, "SidTypeUnknown"},        {9, "SidTypeComputer"},
    };
    const auto found = _securityTypeLookup.find(type);
    if (found == _securityTypeLookup.end()) {
        // `name` keeps what it held, so a caller must go by the result and not by the text.
        return false;
    }
    name = found->second;
    return true;
}

void UserItem::evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) {
    // A new property needs a step in the table and a new count both here and in toStr.
    BOOST_ASSERT(8 == (*this).numProperties());
    steps().evaluate(*this, context, indicator);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
