/*
 * Lists the local Windows accounts with one WMI query, whose callback turns each returned object
 * into a UserItem with every property settled. A failure ends the listing but not the call: the
 * accounts completed before it are returned, and its text goes to `failure`, from which the
 * handler makes its warnings.
 */
#include <boost/make_shared.hpp>
#include <exception>

#include "Logging.hpp"
#include "WindowsWMI.hpp"
#include "items/user/UserItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

UserItem::List::Ptr UserItemHandler::enumerate(std::string& failure) {
    // Created outside the try block so that the accounts already added survive an exception.
    const UserItem::List::Ptr users = boost::make_shared<UserItem::List>();
    try {
        common::forEachWMIObject(
            "SELECT * FROM Win32_UserAccount Where LocalAccount=True",
            [&users](IWbemClassObject* object) {
                const std::string name = common::getWMIStringProperty(object, L"Name");
                const UserItem::Ptr user = UserItem::make(name);
                LOG_TRACE("Enumeratted user: " << name);
                *user->FullName = common::getWMIStringProperty(object, L"FullName");
                *user->Description = common::getWMIStringProperty(object, L"Description");
                *user->SID = common::getWMIStringProperty(object, L"SID");
                std::string sidType;
                if (UserItem::securityTypeLookup(common::getWMIUInt8Property(object, L"SIDType"),
                                                 sidType)) {
                    *user->SIDType = sidType;
                } else {
                    // A number outside the table, such as 99, settles the type as null; without
                    // this the property would still have fail_fetch as its source.
                    user->SIDType->setNull();
                }
                *user->PasswordRequired = common::getWMIBoolProperty(object, L"PasswordRequired");
                *user->Lockout = common::getWMIBoolProperty(object, L"Lockout");
                *user->Disabled = common::getWMIBoolProperty(object, L"Disabled");
                // Added only after the last read, so an account whose reading fails half way is
                // not listed.
                users->push_back(user);
            });
    } catch (const std::exception& error) {
        // The accounts read so far stay listed.
        LOG_WARN(error.what());
        failure = error.what();
    }
    LOG_DEBUG("Enumerated " << users->size() << " users");
    return users;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
