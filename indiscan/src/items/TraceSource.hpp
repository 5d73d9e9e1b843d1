#pragma once

#include <functional>
#include <string>

#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

namespace zelvor {
namespace indiscan {
namespace sensor {

class TraceReader;

// The trace module's records as a candidate source of one handler for the
// run: whether the question's trace feature and the database allow it, and
// what to do when the database cannot answer.
class TraceSource {
public:
    // Asks the open database for the indicator's records; false when it
    // did not query or gave up (it then says why on the indicator).
    typedef std::function<bool(TraceReader& db)> Fetch;

    // What a question that requires the trace gets when it is missing: the
    // file handler ends the request with an internal error, the process and
    // port handlers answer "Cannot evaluate because ...".
    enum RequiredButMissing { CannotEvaluate, InternalError };

    // The oldest schema version the handler's records need.
    explicit TraceSource(int minimumSchemaVersion, RequiredButMissing whenMissing = CannotEvaluate);

    // Runs the fetch on the database when the trace is in use for the
    // question (used if available when the question does not say). False
    // when it is not used or failed; a failure leaves "Unexpected trace
    // error: " (or the reader's own warning) on the indicator, and once the
    // database has been given up on (it cannot be opened, its schema
    // version cannot be read, or the retries gave up on a query), later
    // indicators of the run skip it with the same warning. When the
    // question requires the trace, raises CannotEvaluateBecause for a
    // database too old ("Zelvor Trace must be updated"), for one that cannot
    // be opened or whose version cannot be read, and for one given up on
    // earlier ("Zelvor Trace cannot be read: " and why), and the error
    // chosen above when it is missing.
    bool fetch(const EvaluationContext& context, OpenIocIndicator::Ptr& indicator,
               const Fetch& fetch);

private:
    void giveUp(const std::string& cause, const std::string& warning);

    const int _minimumSchemaVersion;
    const RequiredButMissing _whenMissing;
    // Why the database was given up on, and the warning later indicators get.
    std::string _givenUpCause;
    std::string _givenUp;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
