/*
 * Defines exceptions that an evaluation can raise. The timeout, fatal and cannot-evaluate errors
 * hand a message, a terminal flag set to true and a severity to EvaluationException, while the
 * not-yet-implemented error passes only a message to common::Exception.
 */
#include <indiscan/EvaluationExceptions.hpp>

namespace zelvor {
namespace indiscan {
namespace sensor {

EvaluationException::EvaluationException(bool terminal, _IndicatorMessageSeverity severity,
                                         const std::string& message)
    : common::Exception(message), _terminal(terminal), _severity(severity) {}

EvaluationException::~EvaluationException() = default;

EvaluationTimeoutException::EvaluationTimeoutException()
    : EvaluationException(true, SEVERITY_INFO, "Timeout reached") {}

EvaluationTimeoutException::~EvaluationTimeoutException() = default;

FatalEvaluationException::FatalEvaluationException(const std::string& message)
    : EvaluationException(true, SEVERITY_ERROR, message) {}

FatalEvaluationException::~FatalEvaluationException() = default;

// reason is appended as it stands and has to read on from the fixed words.
CannotEvaluateBecause::CannotEvaluateBecause(const std::string& reason)
    : EvaluationException(true, SEVERITY_WARNING, "Cannot evaluate because " + reason) {}

CannotEvaluateBecause::~CannotEvaluateBecause() = default;

// Not an EvaluationException, so handlers for that type do not catch it.
IndicatorItemNotYetImplemented::IndicatorItemNotYetImplemented(const std::string& what)
    : common::Exception(makeMessage(what)) {}

IndicatorItemNotYetImplemented::~IndicatorItemNotYetImplemented() = default;

// Runs before the base is built, so it must not touch the object.
std::string IndicatorItemNotYetImplemented::makeMessage(const std::string& what) {
    return "Indicator Item Not Yet Implemented: " + what;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
