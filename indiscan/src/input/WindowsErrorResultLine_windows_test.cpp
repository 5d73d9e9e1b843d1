#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuestionEncoder.hpp"
#include "SimulatedHostGuard.hpp"
#include "WindowsErrorException.hpp"
#include "program/DocumentTypeHandler.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::testing::QuestionSpec;

namespace {

// A handler whose evaluation meets a failing Windows call.
class FailingHandler : public OpenIocHandler {
public:
    FailingHandler() : OpenIocHandler("EventLogItem") {}

    using OpenIocHandler::evaluate;
    void evaluate(const EvaluationContext::Ptr&, const OpenIocIndicator::List::Ptr&) override {
        throw zelvor::common::WindowsErrorException("Failed to open event log", 2);
    }
};

}  // namespace

// The system's text keeps its line break in the exception; the handler's
// error line carries it escaped, so the answer stays one line.
TEST(WindowsErrorResultLine, TheSystemTextsLineBreakIsEscaped) {
    zelvor::testing::SimulatedHostGuard host;
    FailingHandler handler;
    const QuestionSpec question{{{"ioc00001", {{'0', '0', "Security"}}}}, {}};
    const DocumentTypeHandler::ResultLines::Ptr lines =
        handler.evaluate(true, 0, question.workFeatures(), question.workInput());
    EXPECT_EQ(std::vector<std::string>{"_E():Failed to open event log. Last Error Message: The "
                                       "system cannot find the file specified.%0D%0A"},
              std::vector<std::string>(lines->begin(), lines->end()));
}
