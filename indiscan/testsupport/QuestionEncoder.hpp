#pragma once

#include <string>
#include <vector>

namespace zelvor {
namespace testing {

// A readable description of a question, turned into the texts the agent puts
// into a work file. Written apart from the sensor's parsers so that tests of
// the parsers do not depend on them.

struct FieldSpec {
    char code;
    char condition;
    std::string needle;
};

struct IndicatorSpec {
    std::string id;  // eight bytes
    std::vector<FieldSpec> fields;
};

struct FeatureSpec {
    char tag;
    std::string value;
};

// Record texts, as the parsers see them after decoding. Throw
// std::invalid_argument for what the record format cannot carry (an id that is
// not eight bytes, more than 99 fields, a needle over 99999 or a feature value
// over 999 bytes); write malformed records by hand instead.
std::string indicatorRecords(const std::vector<IndicatorSpec>& indicators);
std::string featureRecords(const std::vector<FeatureSpec>& features);

// The layers the agent wraps around them.
std::string base64Padded(const std::string& bytes);               // standard alphabet, "=" fill
std::string percentEncoded(const std::string& bytes);             // all but A-Z a-z 0-9 - _ . ~
std::string workInputFromRecords(const std::string& records);     // base64, then percent
std::string workFeaturesFromRecords(const std::string& records);  // percent only

// A whole question: its "work.input" and "work.features" texts exactly as the
// agent sends them.
struct QuestionSpec {
    std::vector<IndicatorSpec> indicators;
    std::vector<FeatureSpec> features;

    std::string workInput() const;
    std::string workFeatures() const;
};

}  // namespace testing
}  // namespace zelvor
