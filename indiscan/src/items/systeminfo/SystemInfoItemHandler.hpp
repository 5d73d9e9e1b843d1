#pragma once

#include "program/DocumentTypeHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// "SystemInfoItem": cheap, so always answered in the run that asks; one
// object stands for the computer and every indicator is evaluated against it.
class SystemInfoItemHandler : public OpenIocHandler {
public:
    SystemInfoItemHandler();
    ~SystemInfoItemHandler() override;

    using OpenIocHandler::evaluate;
    void evaluate(const EvaluationContext::Ptr& context,
                  const OpenIocIndicator::List::Ptr& indicators) override;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
