// Fuzzes the YARA question input: any bytes as the "work.input" text as
// received, and as the job record wrapped the way the agent wraps it. A parse
// may fail only with an exception.
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include <indiscan/EvaluationContext.hpp>

#include "QuestionEncoder.hpp"
#include "yara/YaraInputParser.hpp"

using zelvor::indiscan::sensor::EvaluationContext;
using zelvor::indiscan::sensor::yara::YaraInputParser;

namespace {
void parseInput(const std::string& workInput) {
    auto context = boost::make_shared<EvaluationContext>(false, "", workInput, "1");
    try {
        YaraInputParser parser(context);
        parser.parseInput();
    } catch (const std::exception&) {
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    parseInput(bytes);
    parseInput(zelvor::testing::workInputFromRecords(bytes));
    return 0;
}
