#include "items/user/UserItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

UserItemHandler::UserItemHandler() : OpenIocHandler("UserItem") {}

UserItemHandler::~UserItemHandler() = default;

void UserItemHandler::evaluate(const EvaluationContext::Ptr& context,
                               const OpenIocIndicator::List::Ptr& indicators) {
    // Listed whatever the indicators, so a platform without a listing
    // answers every question with its error.
    VectorBackedDocumentTypeGenerator<UserItem> generator(enumerate());
    evaluateIndicatorsAgainstObjects<UserItem>(context, indicators,
                                               [&generator]() { return generator.nextItem(); });
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
