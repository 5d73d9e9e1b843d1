#pragma once

#include "program/DocumentTypeHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// "RegistryItem": keys and values of the registry, walked from start points
// planned from the indicators. Only a platform with a registry answers; it
// does so in the background run.
class RegistryItemHandler : public OpenIocHandler {
public:
    RegistryItemHandler();
    ~RegistryItemHandler() override;

    using OpenIocHandler::evaluate;
    void evaluate(const EvaluationContext::Ptr& context,
                  const OpenIocIndicator::List::Ptr& indicators) override;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
