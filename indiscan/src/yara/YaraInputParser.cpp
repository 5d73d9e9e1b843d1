/*
 * Turns the text of a YARA question's input into one job object. The text passes through
 * percent-decoding and base64, and the resulting record is cut at a fixed delimiter into id, rule
 * and target, whose first two characters pick the job class. Errors found in the record carry a
 * byte offset into the decoded data and are rethrown with a prefix that tells them from other
 * failures. The listing of live files is a second step, which needs the job that parsing made.
 */
#include "yara/YaraInputParser.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <fstream>

#include "Encodings.hpp"
#include "Exception.hpp"
#include "Logging.hpp"
#include "yara/YaraTargets.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace io {

YaraInputParsingException::YaraInputParsingException(size_t position, const std::string& message)
    : InputParsingException("input", position, message) {}

YaraInputParsingException::~YaraInputParsingException() = default;

}  // namespace io

namespace yara {

namespace {
const size_t kIdLength = 8;
const std::string kDelimiter = "@#$*!@";
// The 6 is the length of kDelimiter, so the two must change together: 8 + 6 = 14 is the offset of
// the rule's first byte.
const size_t kRuleStart = kIdLength + 6;  // after the id and the first delimiter
}  // namespace

YaraInputParser::YaraInputParser(const EvaluationContext::Ptr& context)
    : CommonInputParser(context), _context(context) {}

YaraInputParser::~YaraInputParser() = default;

void YaraInputParser::parseInput() {
    // Decoding errors of this layer are passed on as they are.
    const std::string decoded = common::RFC2396::decode(_context->originalInputStr().c_str());
    // Leaves _job null without an error, so callers have to test job() before using it.
    if (decoded.empty()) {
        return;
    }
    try {
        // A failed base64 decode lands in the general handler below, while a malformed record is
        // caught by the more specific one, which therefore has to come first.
        parseRecord(common::base64_decode(decoded));
    } catch (const io::YaraInputParsingException& e) {
        throw common::Exception(std::string("Invalid input: ") + e.what());
    } catch (const std::exception& e) {
        throw common::Exception(std::string("Initialization Error: ") + e.what());
    }
    BOOST_ASSERT_MSG(_job != nullptr, "NULL != _job");
}

void YaraInputParser::parseRecord(const std::string& data) {
    if (data.size() < kIdLength) {
        throw io::YaraInputParsingException(0, "Not enough data for an indicator");
    }
    const std::string id = data.substr(0, kIdLength);
    LOG_TRACE("Found indicator id: " << id);

    if (data.size() < kRuleStart || data.compare(kIdLength, kDelimiter.size(), kDelimiter) != 0) {
        throw io::YaraInputParsingException(kIdLength, "No delimeter found");
    }
    // The first delimiter after the rule's start ends the rule, so a rule cannot contain one,
    // while a target can.
    const size_t ruleEnd = data.find(kDelimiter, kRuleStart);
    if (data.size() < kRuleStart + kDelimiter.size() || ruleEnd == std::string::npos) {
        throw io::YaraInputParsingException(kRuleStart, "No delimeter found");
    }
    if (ruleEnd == kRuleStart) {
        throw io::YaraInputParsingException(kRuleStart, "Empty yara rule");
    }
    const std::string rule = data.substr(kRuleStart, ruleEnd - kRuleStart);

    const size_t targetStart = ruleEnd + kDelimiter.size();
    // For "abcd1234@#$*!@rule@#$*!@" the rule ends at 18 and the target would start at 24, which
    // is also the size, so this throws with position 24.
    if (targetStart >= data.size()) {
        throw io::YaraInputParsingException(targetStart, "No target parameter found");
    }
    // Base64 fill decodes to NUL bytes: the target ends at the first.
    const size_t nul = data.find('\0', targetStart);
    // Trimming comes before the prefix checks, so " -H " still selects the live files.
    const std::string target = boost::algorithm::trim_copy(
        data.substr(targetStart, nul == std::string::npos ? std::string::npos : nul - targetStart));
    LOG_TRACE("Target '" << target << "'");

    // Just the first two characters count and case matters: "-Hany text" matches, "-h" is taken as
    // a path, and an empty target matches neither prefix.
    if (target.compare(0, 2, "-H") == 0) {
        const common::TempFile::Ptr manifest = boost::make_shared<common::TempFile>(
            common::TempFile::defaultDirectory(), "yara", ".tmp");
        _job = boost::make_shared<YaraJobLiveFiles>(id, rule, manifest);
    } else if (target.compare(0, 2, "-P") == 0) {
        _job = boost::make_shared<YaraJobProcesses>(id, rule);
    } else {
        _job = boost::make_shared<YaraJobTargetted>(id, rule, target);
    }
}

void YaraInputParser::writeLiveFileManifest() {
    // The cast below rests on this run type, which only YaraJobLiveFiles hands to its base class.
    BOOST_ASSERT(_job && _job->runType() == RunType_LiveFiles);
    try {
        populateLiveFiles(static_cast<const YaraJobLiveFiles&>(*_job).manifest());
    } catch (const std::exception& e) {
        throw common::Exception(std::string("Initialization Error: ") + e.what());
    }
}

void YaraInputParser::populateLiveFiles(const common::TempFile::Ptr& manifest) {
    list_live_files(manifest->path(), /*expensiveAllowed=*/false);
}

}  // namespace yara
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
