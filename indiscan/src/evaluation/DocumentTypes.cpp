#include <indiscan/DocumentTypes.hpp>

#include <exception>

#include <indiscan/EvaluationExceptions.hpp>

#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

ADocumentType::~ADocumentType() = default;

void evaluateIndicatorAgainstObject(ADocumentType& object, const EvaluationContext::Ptr& context,
                                    OpenIocIndicator::Ptr& indicator) {
    try {
        if (context->isEndTime()) {
            throw EvaluationTimeoutException();
        }
        // The caller holds the context for the whole loop: the object gets a
        // pointer that shares no ownership, so no atomic count update is paid
        // on every object for every indicator.
        object.evaluate(EvaluationContext::Ptr(EvaluationContext::Ptr(), context.get()), indicator);
    } catch (const IndicatorItemNotYetImplemented& e) {
        LOG_INFO("Caught NotYetImplemneted error: " << e.what());
        indicator->addMessageResult(SEVERITY_UNSUPPORTED, e.what());
        indicator->markDone();
    } catch (const EvaluationException& e) {
        LOG_INFO("Caught EvaluationException error: " << e.what());
        indicator->addMessageResult(e.severity(), e.what());
        if (e.isTerminal()) {
            indicator->markDone();
        }
    } catch (const std::exception& e) {
        // A bad needle or one unreadable object: the indicator stays open for
        // the objects that follow.
        LOG_ERROR("Caught unexpected evaluation error on indicator '" << indicator->indicatorId()
                                                                      << "' : " << e.what());
        indicator->addMessageResult(SEVERITY_WARNING, e.what());
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
