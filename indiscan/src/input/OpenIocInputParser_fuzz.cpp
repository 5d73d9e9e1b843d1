// Fuzzes the indicator input: any bytes as the "work.input" text as received,
// and the same bytes wrapped as the agent wraps records so the record parser
// sees them unchanged. A parse may fail only with an exception; a parse that
// succeeds must give back records that parse to the same indicators.
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>

#include <indiscan/EvaluationContext.hpp>

#include "input/OpenIocInputParser.hpp"
#include "QuestionEncoder.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::indiscan::sensor::io::OpenIocInputParser;

namespace {

OpenIocIndicator::List::Ptr parse(const std::string& workInput) {
    auto context = boost::make_shared<EvaluationContext>(false, "", workInput, "1");
    try {
        return OpenIocInputParser(context).indicators();
    } catch (const std::exception&) {
        return OpenIocIndicator::List::Ptr();
    }
}

std::string records(const OpenIocIndicator::List& indicators) {
    std::string out;
    for (const auto& indicator : indicators) {
        out += indicator->indicatorId();
        out += (indicator->numFields() < 10 ? "0" : "") + std::to_string(indicator->numFields());
        // Codes in a fixed order: the dictionary's own order is not stable.
        const std::map<char, OpenIocField::List::Ptr> byCode(indicator->fields().begin(),
                                                             indicator->fields().end());
        for (const auto& entry : byCode) {
            for (const auto& field : *entry.second) {
                out += field->encode();
            }
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    parse(bytes);
    const OpenIocIndicator::List::Ptr first = parse(zelvor::testing::workInputFromRecords(bytes));
    if (first) {
        const std::string again = records(*first);
        const OpenIocIndicator::List::Ptr second =
            parse(zelvor::testing::workInputFromRecords(again));
        if (!second || records(*second) != again) {
            std::abort();
        }
    }
    return 0;
}
