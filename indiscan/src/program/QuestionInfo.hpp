#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

namespace zelvor {
namespace indiscan {
namespace sensor {

// The question of one "sensor" run, read from the agent's XML work file: the
// document type and the indicator and feature inputs, passed on unchanged.
class QuestionInfo {
public:
    typedef boost::shared_ptr<const QuestionInfo> Ptr;

    // Throws common::Exception "Invalid work item decalred in: <path>" when the
    // file cannot be read, is not XML or lacks one of the three elements.
    explicit QuestionInfo(const std::string& path);

    const std::string& documentType() const { return _documentType; }
    const std::string& indicatorInput() const { return _indicatorInput; }
    const std::string& featuresInput() const { return _featuresInput; }

private:
    std::string _documentType;
    std::string _indicatorInput;
    std::string _featuresInput;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
