#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <string>

#include <indiscan/EvaluationContext.hpp>
#include <indiscan/Features.hpp>

#include "Containers.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace io {

// Base of every input parser: decodes and parses the question's feature text
// on construction and stores each known feature in the evaluation context.
class CommonInputParser {
public:
    typedef common::Dictionary<char, features::Feature::Ptr> FeatureDictionary;

    // Throws FeatureParsingException for a malformed record, the feature's own
    // Exception for a bad value, and the decoder's error for a bad encoding.
    explicit CommonInputParser(const EvaluationContext::Ptr& context);

    // Every record of the feature text, unrecognised tags included.
    FeatureDictionary::Ptr features() const { return _features; }

    // Reads `digits` characters at `position` as one non-negative base-10
    // number (leading blanks and "+" allowed) that must take up all of them.
    static bool tryParseDecimalLen(const std::string& text, size_t position, short digits,
                                   size_t& value);

protected:
    void parseFeatures(const EvaluationContext::Ptr& context, const std::string& text);

private:
    static void setTypedFeature(const EvaluationContext::Ptr& context,
                                const features::Feature::Ptr& feature);

    FeatureDictionary::Ptr _features;
};

}  // namespace io
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
