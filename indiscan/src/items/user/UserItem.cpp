#include "items/user/UserItem.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <map>

#include <indiscan/IndicatorItem.hpp>
#include <indiscan/TermSteps.hpp>

#include "Conversions.hpp"
#include "Exception.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// Code '6' may name the type by number: a number of the table becomes its
// name, any other number fails the term whatever its condition, and 0 or a
// text is compared as text.
bool securityTypeTermHolds(const OpenIocField::Ptr& field, const UserItem::Text::Ptr& property) {
    unsigned int number = 0;
    try {
        number = common::string_to_uint(field->needle());
    } catch (const common::Exception&) {
        number = 0;
    }
    if (number == 0) {
        return StringIndicatorItem(field).evaluate(property);
    }
    std::string name;
    if (!UserItem::securityTypeLookup(number, name)) {
        return false;
    }
    LOG_TRACE("Translated user's security type search from " << number << " to " << name);
    return StringIndicatorItem(
               boost::make_shared<OpenIocField>(field->code(), field->condition(), name))
        .evaluate(property);
}

}  // namespace

UserItem::Ptr UserItem::make(const std::string& name) {
    return boost::make_shared<UserItem>(name);
}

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
    return "UserItem: " + (Name->isNull() ? std::string() : Name->value());
}

uint16_t UserItem::numProperties() const {
    return 8;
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
        return false;
    }
    name = found->second;
    return true;
}

void UserItem::evaluate(EvaluationContext::Ptr /*context*/, OpenIocIndicator::Ptr& indicator) {
    BOOST_ASSERT(8 == (*this).numProperties());
    const OpenIocIndicator& terms = *indicator;
    if (terms.fields().empty()) {
        return;
    }
    int satisfied = 0;
    bool allHold = allTermsHold<StringIndicatorItem>(terms, '0', Name, satisfied) &&
                   allTermsHold<StringIndicatorItem>(terms, '1', FullName, satisfied) &&
                   allTermsHold<StringIndicatorItem>(terms, '2', Description, satisfied) &&
                   allTermsHold<StringIndicatorItem>(terms, '5', SID, satisfied);
    if (allHold) {
        const auto types = terms.fields().find('6');
        if (types != terms.fields().end()) {
            for (const OpenIocField::Ptr& field : *types->second) {
                if (!securityTypeTermHolds(field, SIDType)) {
                    return;
                }
                ++satisfied;
            }
        }
    }
    allHold = allHold && allTermsHold<BoolIndicatorItem>(terms, '3', Lockout, satisfied) &&
              allTermsHold<BoolIndicatorItem>(terms, '4', PasswordRequired, satisfied) &&
              allTermsHold<BoolIndicatorItem>(terms, '7', Disabled, satisfied);
    if (allHold) {
        recordHit(*this, indicator, satisfied);
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
