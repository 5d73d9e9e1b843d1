#pragma once

#include <string>

#include <indiscan/OpenIocIndicator.hpp>

#include "Exception.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// A term or an object could not be evaluated. The core loop records the text
// on the indicator with this severity and, when terminal, stops evaluating
// that indicator.
class EvaluationException : public common::Exception {
public:
    EvaluationException(bool terminal, _IndicatorMessageSeverity severity,
                        const std::string& message);
    ~EvaluationException() override;

    bool isTerminal() const { return _terminal; }
    _IndicatorMessageSeverity severity() const { return _severity; }

private:
    bool _terminal;
    _IndicatorMessageSeverity _severity;
};

// The evaluation's end time has passed.
class EvaluationTimeoutException : public EvaluationException {
public:
    EvaluationTimeoutException();
    ~EvaluationTimeoutException() override;
};

class FatalEvaluationException : public EvaluationException {
public:
    explicit FatalEvaluationException(const std::string& message);
    ~FatalEvaluationException() override;
};

class CannotEvaluateBecause : public EvaluationException {
public:
    explicit CannotEvaluateBecause(const std::string& reason);
    ~CannotEvaluateBecause() override;
};

// A term this platform cannot evaluate yet; recorded as an unsupported (5)
// message.
class IndicatorItemNotYetImplemented : public common::Exception {
public:
    explicit IndicatorItemNotYetImplemented(const std::string& what);
    ~IndicatorItemNotYetImplemented() override;

    static std::string makeMessage(const std::string& what);
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
