#pragma once

#include <string>

#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "input/CommonInputParser.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace io {

// Turns the question's indicator text (base64 inside percent-encoding) into
// its indicators, after the base has parsed the features. Throws
// IndicatorInputParsingException at the first malformed record; nothing of a
// faulty text is kept.
class OpenIocInputParser : public CommonInputParser {
public:
    explicit OpenIocInputParser(const EvaluationContext::Ptr& context);
    virtual ~OpenIocInputParser();

    // In the order of their records.
    OpenIocIndicator::List::Ptr indicators() const { return _indicators; }

protected:
    void parseIndicators(const std::string& decodedText);

private:
    OpenIocIndicator::List::Ptr _indicators;
};

}  // namespace io
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
