// Fuzzes the feature input: any bytes as the "work.features" text as
// received, and the same bytes percent-encoded so the record parser sees them
// unchanged. A parse may fail only with an exception.
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include <indiscan/EvaluationContext.hpp>

#include "input/CommonInputParser.hpp"
#include "QuestionEncoder.hpp"

using zelvor::indiscan::sensor::EvaluationContext;
using zelvor::indiscan::sensor::io::CommonInputParser;

namespace {
void parseFeatures(const std::string& workFeatures) {
    auto context = boost::make_shared<EvaluationContext>(false, workFeatures, "", "1");
    try {
        CommonInputParser parser(context);
    } catch (const std::exception&) {
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    parseFeatures(bytes);
    parseFeatures(zelvor::testing::workFeaturesFromRecords(bytes));
    return 0;
}
