#pragma once

#include <indiscan/EvaluationContext.hpp>

namespace zelvor {
namespace indiscan {
namespace sensor {

// Whether the trace module's records are a candidate source, as the
// question's trace feature governs (used if available when it has none).
// Raises CannotEvaluateBecause "Zelvor Trace is not available" when the
// question requires the trace and it cannot be used.
//
// The trace database's reader is not built yet: the database counts as
// absent whether or not its file exists.
bool traceSourceInUse(const EvaluationContext& context);

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
