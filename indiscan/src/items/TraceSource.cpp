/*
 * Decides for each indicator whether the trace database is asked, then runs the caller's query on
 * it. The checks run from cheap to costly: the question's feature, the database's presence, an
 * earlier failure in this run, and only then opening it and reading its schema version. When the
 * question requires the trace, a failed check throws; otherwise the result is false and the
 * handler can go on without it.
 */
#include "items/TraceSource.hpp"

#include <exception>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/Features.hpp>
#include <indiscan/IndicatorItem.hpp>

#include "Exception.hpp"
#include "Logging.hpp"
#include "databases/DatabaseReaders.hpp"
#include "items/file/ZelvorModules.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

const std::string kCannotBeRead = "Zelvor Trace cannot be read: ";

}  // namespace

TraceSource::TraceSource(int minimumSchemaVersion, RequiredButMissing whenMissing)
    : _minimumSchemaVersion(minimumSchemaVersion), _whenMissing(whenMissing) {}

bool TraceSource::fetch(const EvaluationContext& context, OpenIocIndicator::Ptr& indicator,
                        const Fetch& fetch) {
    typedef features::_DatabaseBehaviorFeature Behavior;
    const features::trace::ZelvorTraceFeature::Ptr feature = context.traceFeature();
    const Behavior::_Behavior behavior =
        feature ? feature->behavior() : Behavior::BEHAVIOR_IF_AVAILABLE;
    const bool required = behavior == Behavior::BEHAVIOR_MUST_USE;
    if (behavior == Behavior::BEHAVIOR_DONT_USE) {
        LOG_DEBUG("Zelvor Trace will not be used as governed by feature input");
        return false;
    }
    if (!ZelvorTrace::isAvailable()) {
        if (required) {
            if (_whenMissing == InternalError) {
                throw common::Exception("Zelvor Trace is not available but is required");
            }
            throw CannotEvaluateBecause("Zelvor Trace is not available");
        }
        LOG_DEBUG("Zelvor Trace is not available so it will not be used");
        return false;
    }
    // The stored warning doubles as the flag. It has a fixed prefix, so it is non-empty even when
    // the cause is an empty text.
    if (!_givenUp.empty()) {
        if (required) {
            throw CannotEvaluateBecause(kCannotBeRead + _givenUpCause);
        }
        // A database locked all run costs one round of retries, not one per
        // indicator.
        LOG_WARN("Skipping a database given up on earlier in this run: " << _givenUp);
        indicator->addMessageResult(SEVERITY_WARNING, _givenUp);
        return false;
    }

    TraceReader::Ptr reader;
    try {
        reader = openTrace(ZelvorTrace::dbFileName());
        // A schema that is too old is not remembered as a failure, so the next indicator opens the
        // database and checks again.
        if (!reader->requireSchemaVersion(_minimumSchemaVersion)) {
            if (required) {
                throw CannotEvaluateBecause("Zelvor Trace must be updated");
            }
            LOG_DEBUG("Zelvor Trace is not the correct schema version so it will not be used");
            return false;
        }
    } catch (const DatabaseFault& e) {
        // Not a database, or one that never answered: a question that
        // requires it ends here, naming why.
        if (required) {
            throw CannotEvaluateBecause(kCannotBeRead + e.what());
        }
        giveUp(e.what(), std::string("Unexpected trace error: ") + e.what());
        indicator->addMessageResult(SEVERITY_WARNING, _givenUp);
        return false;
    }
    TraceReader& db = *reader;
    // From here on a failure becomes a warning even when the trace is required. If the reader gave
    // up, the next indicator of such a question throws at the check above.
    try {
        if (fetch(db)) {
            return true;
        }
        // The reader has left its warning on the indicator.
        if (!db.givenUpBecause().empty()) {
            // Only remembered, not added again. The prefix matches the reader's own warning, so
            // later indicators show the same text.
            giveUp(db.givenUpBecause(), "Trace Database error: " + db.givenUpBecause());
        }
        return false;
    } catch (const std::exception& e) {
        // Not remembered, so the next indicator tries the database again.
        indicator->addMessageResult(SEVERITY_WARNING,
                                    std::string("Unexpected trace error: ") + e.what());
        return false;
    }
}

// Keeps two texts: the bare cause for the exception of a question that requires the trace, and the
// full warning for indicators that skip it.
void TraceSource::giveUp(const std::string& cause, const std::string& warning) {
    _givenUpCause = cause;
    _givenUp = warning;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
