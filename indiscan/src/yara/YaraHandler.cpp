/*
 * Answers a question of YARA rules by running an external scanner and turning its printed lines
 * into result lines. Evaluation parses the input, lets the feature switches and the results cache
 * answer first, and queues a foreground run. The background run then writes the rule to a
 * temporary file, builds the command and hands it over with a deadline. The scanner's output is
 * captured in a file, which is polled for a first line while the scan runs and read in full order
 * afterwards. Errors travel as exceptions, so a failed scan never reaches the step that stores
 * results.
 */
#include "yara/YaraHandler.hpp"

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/assert.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <fstream>
#include <unordered_set>

#include "InstallationPaths.hpp"
#include "Logging.hpp"
#include "Subprocess.hpp"
#include "TempFile.hpp"
#include "program/ResultsCache.hpp"
#include "yara/ScannerExit.hpp"
#include "yara/YaraInputParser.hpp"
#include "yara/YaraTargets.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace indiscan {
namespace sensor {

const std::string YaraHandler::kScannerProgram =
    common::InstallationPaths(boost::filesystem::path()).yaraScanner().string();

namespace {

const size_t kRuleChunk = 1024;

void writeRuleFile(const std::string& path, const std::string& rule) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The last piece is shorter: 2500 bytes go out as 1024, 1024 and 452. A failed write ends the
    // loop early and is reported below.
    for (size_t done = 0; out && done < rule.size(); done += kRuleChunk) {
        out.write(rule.data() + done,
                  static_cast<std::streamsize>(std::min(kRuleChunk, rule.size() - done)));
    }
    // Closing flushes what is still buffered, so the stream is tested only afterwards; a full disk
    // may show up no sooner.
    out.close();
    if (!out) {
        throw common::Exception("Failed to write yara rule file: " + path);
    }
}

// True when the capture holds a complete, non-blank first line. Reads no
// further than the first line feed, however much the scanner has written.
bool firstLineComplete(const std::string& capture) {
    std::ifstream in(capture, std::ios::binary);
    std::string line;
    // Reaching the end of the file while reading means no line feed has come yet: "r /par" may be
    // half a path, so it does not count.
    if (!std::getline(in, line) || in.eof()) {
        return false;
    }
    return !boost::algorithm::trim_copy(line).empty();
}

}  // namespace

YaraHandler::YaraHandler() : DocumentTypeHandler("Yara") {}

YaraHandler::~YaraHandler() = default;

void YaraHandler::evaluate_internal(bool background, unsigned int selfKill,
                                    const std::string& features, const std::string& input,
                                    ResultLines::Ptr& results) {
    // Taken before any work, so that parsing, the cache lookup and a live file listing all count
    // against selfKill.
    const SteadyClock::time_point runStart = SteadyClock::now();
    const std::string workHash = generateWorkHash(features, input);
    const EvaluationContext::Ptr context =
        boost::make_shared<EvaluationContext>(background, features, input, workHash, clock());
    context->setWorkDigest(generateWorkDigest(features, input));

    yara::YaraInputParser parser(context);
    parser.parseInput();

    // Only an explicit "0" turns it off.
    if (const features::Enable3rdPartyFeature::Ptr thirdParty = context->enable3rdParty()) {
        if (!thirdParty->value()) {
            results->push_back("_I():3rd Party support disabled");
            return;
        }
    }

    if (selfKill != 0) {
        context->setEndTime(static_cast<long>(clock()->now() + selfKill));
    }
    setupSarvikLogging(context);

    std::string cacheKey;
    // Asked before queueing, so a foreground run with a stored answer returns it without
    // submitting a job.
    const boost::shared_ptr<ResultsCache> cache = resultsCacheFor(context, cacheKey);
    if (cache && cache->maybeFetchResults(cacheKey, context->workDigest(), results)) {
        return;
    }

    const features::StopOnFirstHitFeature::Ptr stopFeature = context->stopOnFirstHit();
    const bool stopOnFirstHit = stopFeature ? stopFeature->value() : true;

    // A foreground run must not get past this call: everything after it belongs to the background
    // run, as the assertion states.
    if (!context->isBackground()) {
        submitSelfBackground(context, kJobTimeoutSeconds, kResultExpireSeconds, documentType());
    }
    BOOST_ASSERT_MSG(context->isBackground(), "isBackground");

    const yara::YaraJobParameters::Ptr job = parser.job();
    if (!job) {
        LOG_WARN("No work to execute");
        return;
    }

    // Must stay in scope until the scan is over, because the file is removed with this object.
    common::TempFile ruleFile(common::TempFile::defaultDirectory(), "yara", ".tmp");
    writeRuleFile(ruleFile.path(), job->rule());

    std::string command = yara::scanner_program() + job->buildCliOptions() + " " +
                          yara::scanner_word(ruleFile.path());
    if (!job->target().empty()) {
        std::string resolved;
        // A target that does not resolve gives an empty answer. Returning here also skips the
        // cache, so the miss is not kept for a path that may exist later.
        if (!yara::resolve_scan_target(job->target(), resolved)) {
            return;
        }
        command += " " + yara::scanner_word(resolved);
    }

    // The listing can take a while: it comes out of the scan's time, just
    // before the scan, and only in the run that scans.
    if (job->runType() == yara::RunType_LiveFiles) {
        parser.writeLiveFileManifest();
    }

    SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::seconds(kScanSeconds);
    if (selfKill != 0) {
        // The scanner must be done, and its hits read, before the run is ended.
        const SteadyClock::time_point runEnd =
            runStart + std::chrono::seconds(selfKill) - std::chrono::seconds(kRunEndMarginSeconds);
        // The earlier limit wins: with selfKill 4 the scan must end 2 seconds after runStart, long
        // before its own 115. With selfKill 2 nothing is left, and the check below throws before a
        // scanner is started.
        deadline = std::min(deadline, runEnd);
    }
    if (deadline <= SteadyClock::now()) {
        throw common::Exception("Yara execution did not yield results before timeout reached");
    }

    LOG_DEBUG("Yara command: " << command);
    runYaraInline(stopOnFirstHit, job->indicatorId(), command, deadline, results);

    // Reached only when the scan did not throw. An empty result is stored too, so a later
    // identical question gets the same miss.
    if (cache) {
        cache->cacheResults(cacheKey, context->workDigest(), results);
    }
}

void YaraHandler::runYaraInline(bool stopOnFirstHit, const std::string& indicatorId,
                                const std::string& command, SteadyClock::time_point deadline,
                                ResultLines::Ptr& results) {
    const common::Subprocess::Ptr started = yara::start_scanner(command, /*captureStderr=*/true);
    common::Subprocess& scanner = *started;
    bool finished = false;
    bool incomplete = false;
    while (!finished && SteadyClock::now() < deadline) {
        // Waits in short slices without killing, so that the deadline and the first line are
        // looked at between them.
        finished = scanner.wait(1, /*killOnTimeout=*/false, /*throwOnTimeout=*/false, kMaxOutputMb);
        if (finished) {
            // Entries left out for the scanner's own limits: its hits stand,
            // with a warning instead of a clean miss.
            incomplete = scanner.exitCode() == yara::kScanIncomplete;
            // Any other status discards the hits already printed: the capture is not read once
            // this throws.
            if (scanner.exitCode() != yara::kScanCompleted && !incomplete) {
                throw common::Exception("Failed to execute yara");
            }
        } else if (stopOnFirstHit) {
            LOG_TRACE("Yara is not done yet. Checking if there is at least one result to consume");
            if (firstLineComplete(scanner.stdOutFile())) {
                LOG_DEBUG("Found a result to consume. Done with yara execution");
                break;
            }
            LOG_TRACE("No data to consume yet. Continuing to wait");
        }
    }
    if (!finished) {
        LOG_INFO("yara still running. Terminating process");
        // Ends the scanner before its capture is read. Its exit status is not consulted on this
        // path, and finished stays false for the check after the reading loop.
        scanner.wait(1, /*killOnTimeout=*/true, /*throwOnTimeout=*/false, kMaxOutputMb);
    }

    boost::system::error_code ec;
    if (!fs::exists(scanner.stdOutFile(), ec)) {
        throw common::Exception("Yara terminated with no output");
    }
    std::ifstream capture(scanner.stdOutFile(), std::ios::binary);
    const std::string prefix = "_H(" + IndicatorResult::formatResult(indicatorId) + "):";
    std::unordered_set<std::string> seen;
    std::string line;
    while (std::getline(capture, line)) {
        // Only the line end goes: a path may end in a blank.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A blank line names no match.
        if (boost::algorithm::all(line, boost::algorithm::is_space()) ||
            !seen.insert(line).second) {
            // Blank lines are skipped before they reach the set, so its size is the number of
            // hits. The lines "r /a", "r /b", "r /a" give two.
            continue;
        }
        // Formatting escapes line breaks, in the id as well: a line feed becomes %0A, so one hit
        // cannot spill into a second result line.
        results->push_back(prefix + IndicatorResult::formatResult(line));
        if (seen.size() >= kMaxUniqueResults) {
            LOG_INFO("Maximum unique results reached");
            break;
        }
        if (stopOnFirstHit) {
            LOG_INFO("Found our single match because of stop-on-first-hit");
            break;
        }
    }
    // Without a hit, a scan that was cut short is an error, not a miss. With hits, what was found
    // by then is the answer.
    if (seen.empty() && !finished) {
        throw common::Exception("Yara execution did not yield results before timeout reached");
    }
    // The warning follows the hits. It can only be set when the scanner ended by itself.
    if (incomplete) {
        const std::string why = yara::scanner_error_line(scanner.stdErrFile());
        results->push_back("_W(" + IndicatorResult::formatResult(indicatorId) + "):" +
                           IndicatorResult::formatResult(
                               why.empty() ? std::string("Evaluation did not complete") : why));
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
