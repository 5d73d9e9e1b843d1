#pragma once

#include "program/DocumentTypeHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Test builds only: "BackgroundProbe", an expensive document type with a
// trivial evaluation, so the whole foreground/background cycle can be driven
// through the programs. In the foreground it submits itself (job time limit:
// the first indicator's 't' field in seconds, else 120; expiry 680). In the
// background each indicator, in turn, waits until the file named by each of
// its 'w' fields exists (at most kMaxWaitSeconds), sleeps the seconds of its
// 's' fields, and records a hit with the text of each of its 'h' fields.
class BackgroundProbeHandler : public OpenIocHandler {
public:
    static constexpr unsigned int kDefaultTimeoutSeconds = 120;
    static constexpr unsigned int kExpireSeconds = 680;
    static constexpr unsigned int kMaxWaitSeconds = 120;

    BackgroundProbeHandler();
    ~BackgroundProbeHandler() override;

    using OpenIocHandler::evaluate;
    void evaluate(const EvaluationContext::Ptr& context,
                  const OpenIocIndicator::List::Ptr& indicators) override;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
