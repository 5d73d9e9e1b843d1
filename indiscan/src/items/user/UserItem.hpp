#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include <indiscan/DocumentTypeProperty.hpp>
#include <indiscan/DocumentTypes.hpp>
#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Containers.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

template <class Object>
class ItemSteps;

// One local user account. Whoever makes the item (the platform's listing)
// settles every property but the name before it is evaluated; nothing is
// fetched later.
class UserItem : public ADocumentType {
public:
    typedef boost::shared_ptr<UserItem> Ptr;
    typedef common::Vector<Ptr> List;
    typedef UTF8StringDocumentTypeProperty<true> Text;  // empty text is null
    typedef BoolDocumentTypeProperty<true> Flag;

    static Ptr make(const std::string& name);
    explicit UserItem(const std::string& name);
    ~UserItem() override;

    // "UserItem: " and the account name.
    std::string toStr() const override;
    uint16_t numProperties() const override;
    // Raises: user items are never stored.
    Poco::JSON::Object::Ptr serialize() override;
    // Every term must hold, in the order of steps(): names first and flags
    // last. A security-type term may name the type by number (translated to
    // its name) or by name.
    void evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) override;

    // The evaluation order, one step per property.
    static const ItemSteps<UserItem>& steps();

    // The name of a security-identifier type number; false for a number
    // outside the table.
    static bool securityTypeLookup(unsigned int type, std::string& name);

    // The properties; their codes and kinds are in steps().
    Text::Ptr Name;              // 0
    Text::Ptr FullName;          // 1
    Text::Ptr Description;       // 2
    Flag::Ptr Lockout;           // 3
    Flag::Ptr PasswordRequired;  // 4
    Text::Ptr SID;               // 5
    Text::Ptr SIDType;           // 6, a name of the security-type table
    Flag::Ptr Disabled;          // 7
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
