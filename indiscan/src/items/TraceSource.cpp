#include "items/TraceSource.hpp"

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/Features.hpp>

#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

bool traceSourceInUse(const EvaluationContext& context) {
    typedef features::_DatabaseBehaviorFeature Behavior;
    const features::trace::ZelvorTraceFeature::Ptr feature = context.traceFeature();
    const Behavior::_Behavior behavior =
        feature ? feature->behavior() : Behavior::BEHAVIOR_IF_AVAILABLE;
    if (behavior == Behavior::BEHAVIOR_DONT_USE) {
        LOG_DEBUG("Zelvor Trace will not be used as governed by feature input");
        return false;
    }
    if (behavior == Behavior::BEHAVIOR_MUST_USE) {
        throw CannotEvaluateBecause("Zelvor Trace is not available");
    }
    LOG_DEBUG("Zelvor Trace is not available so it will not be used");
    return false;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
