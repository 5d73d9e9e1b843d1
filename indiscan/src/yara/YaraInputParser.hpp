#pragma once

#include <cstddef>
#include <string>

#include <indiscan/EvaluationContext.hpp>

#include "TempFile.hpp"
#include "input/CommonInputParser.hpp"
#include "input/InputParsingException.hpp"
#include "yara/YaraJobs.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace io {

// A malformed YARA job record; always names the field "input".
class YaraInputParsingException : public InputParsingException {
public:
    YaraInputParsingException(size_t position, const std::string& message);
    ~YaraInputParsingException() override;
};

}  // namespace io

namespace yara {

// Decodes a YARA question's input (percent, then base64, then the record of
// id, rule text and target) into its job.
class YaraInputParser : public io::CommonInputParser {
public:
    // Parses the features into the context; a malformed feature text throws here.
    explicit YaraInputParser(const EvaluationContext::Ptr& context);
    virtual ~YaraInputParser();

    // Sets the job, or none when the input decodes to nothing. Throws
    // "Invalid input: ..." for a malformed record, "Initialization Error: ..."
    // for other failures, and the percent-decoder's own errors as they are.
    void parseInput();
    YaraJobParameters::Ptr job() const { return _job; }

    // For a live-files job: lists the live files into its manifest. Kept
    // apart from parseInput() so only the run that scans pays for the
    // listing. Failures read "Initialization Error: ...".
    void writeLiveFileManifest();

    // Writes every live file's path, one per line, into the manifest.
    virtual void populateLiveFiles(const common::TempFile::Ptr& manifest);

private:
    void parseRecord(const std::string& data);

    EvaluationContext::Ptr _context;
    YaraJobParameters::Ptr _job;
};

}  // namespace yara
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
