#include "items/user/UserItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

UserItemHandler::UserItemHandler() : OpenIocHandler("UserItem") {}

UserItemHandler::~UserItemHandler() = default;

UserItem::List::Ptr UserItemHandler::enumerate() {
    std::string failure;
    return enumerate(failure);
}

void UserItemHandler::evaluate(const EvaluationContext::Ptr& context,
                               const OpenIocIndicator::List::Ptr& indicators) {
    // Listed whatever the indicators, so a platform without a listing
    // answers every question with its error.
    std::string failure;
    VectorBackedDocumentTypeGenerator<UserItem> generator(enumerate(failure));
    evaluateIndicatorsAgainstObjects<UserItem>(context, indicators,
                                               [&generator]() { return generator.nextItem(); });
    if (failure.empty()) {
        return;
    }
    // Over a part of the accounts, "no match" may be "not looked at".
    for (const OpenIocIndicator::Ptr& indicator : *indicators) {
        if (!indicator->hasHit()) {
            indicator->addMessageResult(SEVERITY_WARNING,
                                        "Could not list every user account: " + failure);
        }
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
