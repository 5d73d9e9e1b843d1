#pragma once

#include <string>

#include "items/user/UserItem.hpp"
#include "program/DocumentTypeHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// "UserItem": the local accounts, listed once per question and evaluated in
// the run that asks.
class UserItemHandler : public OpenIocHandler {
public:
    UserItemHandler();
    ~UserItemHandler() override;

    // The local accounts with every property settled. Only a platform with
    // an account listing has one; elsewhere it raises.
    static UserItem::List::Ptr enumerate();
    // The same; when the listing stopped early, the accounts read so far and
    // why it stopped in `failure` ("" when it did not).
    static UserItem::List::Ptr enumerate(std::string& failure);

    using OpenIocHandler::evaluate;
    void evaluate(const EvaluationContext::Ptr& context,
                  const OpenIocIndicator::List::Ptr& indicators) override;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
