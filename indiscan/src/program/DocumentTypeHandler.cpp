/*
 * Turns one question, made of feature input and indicator input, into result lines. The public
 * evaluate() calls evaluate_internal() and translates what it throws, so background outcomes and
 * missing evaluations travel as exceptions and end as lines. For OpenIOC types,
 * evaluate_internal() builds a context, parses the indicators and tries the results cache before
 * the type's own evaluation records results on the indicators, which are then collected. The work
 * hash names a piece of work and the digest confirms it, both in the cache and for stored job
 * results.
 */
#include "program/DocumentTypeHandler.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>

#include "InstallationPaths.hpp"
#include "Logging.hpp"
#include "TextDigest.hpp"
#include "Version.hpp"
#include "input/OpenIocInputParser.hpp"
#include "program/ResultsCache.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// The exception text stays empty because the output travels in its own member; evaluate() reads
// that and not what().
BackgroundResult::BackgroundResult(const std::string& result)
    : common::Exception(""), _result(result) {}
BackgroundResult::~BackgroundResult() = default;

// Carries no data: the type alone selects the result line.
BackgroundTaskWaiting::BackgroundTaskWaiting() : common::Exception("") {}
BackgroundTaskWaiting::~BackgroundTaskWaiting() = default;

BackgroundTaskSubmitted::BackgroundTaskSubmitted() : common::Exception("") {}
BackgroundTaskSubmitted::~BackgroundTaskSubmitted() = default;

// This text reaches the agent, as evaluate() puts it into the "_U()" line.
DocumentTypeNotYetImplemented::DocumentTypeNotYetImplemented(const std::string& documentType)
    : common::Exception("Document Type " + documentType + " not implemented on this platform") {}
DocumentTypeNotYetImplemented::~DocumentTypeNotYetImplemented() = default;

// For "ab" the steps give 97 and then 97 * 31 + 98 = 3105. For "abcde" the last step gives
// 92599395, which the modulus brings down to 2599404. Stored results are found by this number, so
// a change to the formula orphans them.
unsigned int poorMansHash(const char* text) {
    // h * 31 + 255 stays below 2^32 because h stays below the modulus.
    static const unsigned int kModulus = 9999999u;
    unsigned int h = 0;
    if (text == nullptr) {
        return h;
    }
    // Bytes are read as unsigned, so one above 127 adds 128 to 255 on every platform; a signed
    // char would add a negative number.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        h = (h * 31u + *p) % kModulus;
    }
    return h;
}

DocumentTypeHandler::DocumentTypeHandler(const std::string& documentType,
                                         const common::Clock::Ptr& clock)
    : _documentType(documentType), _clock(clock) {}

DocumentTypeHandler::~DocumentTypeHandler() = default;

const std::string& DocumentTypeHandler::documentType() const {
    return _documentType;
}

std::string DocumentTypeHandler::generateWorkHash(const std::string& features,
                                                  const std::string& input) const {
    // The texts are joined without separators and hashed up to the first NUL byte, so different
    // works can share a hash; the digest is compared for that reason. As the version is part of
    // the text, a new version does not pick up results under the old name.
    const std::string work = documentType() + kVersion + features + input;
    return std::to_string(poorMansHash(work.c_str()));
}

std::string DocumentTypeHandler::generateWorkDigest(const std::string& features,
                                                    const std::string& input) const {
    const std::string version = kVersion;
    std::string work;
    // The lengths keep the borders visible: features "ab" with input "c" add "2:ab1:c", while "a"
    // with "bc" adds "1:a2:bc". The order of the four texts is part of the digest and must not
    // change between storing and comparing.
    for (const std::string* text : {&documentType(), &version, &features, &input}) {
        work += std::to_string(text->size()) + ":" + *text;
    }
    return common::sha256_hex(work);
}

// Handlers are tried from top to bottom, so the specific outcomes have to stand before the general
// std::exception, which would otherwise report them as errors.
DocumentTypeHandler::ResultLines::Ptr DocumentTypeHandler::evaluate(bool background,
                                                                    unsigned int selfKill,
                                                                    const std::string& features,
                                                                    const std::string& input) {
    ResultLines::Ptr results = boost::make_shared<ResultLines>();
    // Texts of errors go through the indicator model's escaping, so a
    // multi-line error stays one result line.
    try {
        evaluate_internal(background, selfKill, features, input, results);
    } catch (const BackgroundTaskSubmitted&) {
        results->push_back("_P():Submitted new job");
    } catch (const BackgroundTaskWaiting&) {
        results->push_back("_P():Waiting for job to execute");
    } catch (const BackgroundResult& outcome) {
        // Added as one element without escaping, even if it holds several lines, because it is
        // already the finished output of a run.
        results->push_back(outcome.result());
    } catch (const DocumentTypeNotYetImplemented& outcome) {
        results->push_back("_U():" + IndicatorResult::formatResult(outcome.what()));
    } catch (const std::exception& error) {
        LOG_WARN("Caught evaluation error: " << error.what()
                                             << "   Returning general error to sensor");
        // A new list drops the lines gathered before the error, so the agent gets the error alone
        // and not a partial answer that looks complete.
        results = boost::make_shared<ResultLines>();
        results->push_back("_E():" + IndicatorResult::formatResult(error.what()));
    }
    return results;
}

// Returning means that the work has to be done; each usable answer leaves as an exception. The
// digest is compared before the exit code, so the failure of another question with the same hash
// is never reported for this one.
void DocumentTypeHandler::maybeReturnExistingResult(const pln::Pellrin::Ptr& queue,
                                                    const std::string& workHash,
                                                    unsigned int expireSecs,
                                                    const std::string& workDigest) {
    pln::PellrinJobResult::Ptr result;
    try {
        result = queue->getResult(workHash, expireSecs);
    } catch (const std::exception& e) {
        // A result that cannot be read counts as none: the failure is logged and the work runs
        // again.
        LOG_WARN(e.what());
    }
    if (!result) {
        return;
    }
    if (result->workDigest != workDigest) {
        LOG_INFO("The stored result of job " << workHash << " answers another question");
        return;
    }
    // Measured with the queue's clock. A result is still usable in the second it expires: with
    // expiration 1000 it counts at 1000 and no longer at 1001.
    if (result->expiration < queue->clock()->now()) {
        // Kept briefly on purpose (its run was killed): the work is run again.
        LOG_INFO("The stored result of job " << workHash << " has expired");
        return;
    }
    if (result->exitCode != 0) {
        // Not one of the outcome types, so evaluate() turns it into an "_E()" line with the job's
        // output in it.
        throw common::Exception("Background Task Error: " + result->stdOut);
    }
    LOG_INFO("We have a result from a previous background operation of the same kind");
    throw BackgroundResult(result->stdOut);
}

// Does nothing when the features do not ask for logging, so it can be called for any context.
void DocumentTypeHandler::setupSarvikLogging(const EvaluationContext::Ptr& context) {
    const features::EndpointLoggingFeature::Ptr logging = context->logging();
    if (!logging) {
        return;
    }
    LOG_INFO("Endpoint Logging requested at level: " << static_cast<int>(logging->level())
                                                     << " with prefix: " << logging->prefix()
                                                     << ". Enabling now");
    // The background and foreground runs of one question share a prefix; separate names keep their
    // logs apart.
    const std::string fileName =
        logging->prefix() +
        (context->isBackground() ? "-Sarvik-background.log" : "-Sarvik-foreground.log");
    const boost::filesystem::path path = common::InstallationPaths().tmp() / fileName;
    common::setup_file_logging(logging->level(), path.string());
    LOG_INFO("Endpoint logging is configured");
}

// The key is written only when a cache is returned; with an empty pointer it keeps the caller's
// value and must not be used.
boost::shared_ptr<ResultsCache> DocumentTypeHandler::resultsCacheFor(
    const EvaluationContext::Ptr& context, std::string& key) const {
    const features::IndiscanCacheIdFeature::Ptr cacheId = context->cacheIdFeature();
    if (!cacheId) {
        return boost::shared_ptr<ResultsCache>();
    }
    // With cache id "c1" and work hash "2599404" the key is "c12599404". The digest passed along
    // on each cache call tells apart works whose keys are equal.
    key = cacheId->cacheId() + context->workHash();
    LOG_DEBUG("Using cache id: " << key);
    // Relative to the working directory, the installation directory.
    return boost::make_shared<ResultsCache>(
        common::InstallationPaths(boost::filesystem::path()).cache().string(), clock());
}

OpenIocHandler::OpenIocHandler(const std::string& documentType, const common::Clock::Ptr& clock)
    : DocumentTypeHandler(documentType, clock) {}

OpenIocHandler::~OpenIocHandler() = default;

void OpenIocHandler::addMessageResult(const OpenIocIndicator::List::Ptr& indicators,
                                      _IndicatorMessageSeverity severity, const std::string& text) {
    for (const OpenIocIndicator::Ptr& indicator : *indicators) {
        indicator->addMessageResult(severity, text);
    }
}

// The parser, the cache lookup and the evaluation share one context, so hash, digest and end time
// are set before it is passed on. An error in parsing leaves from here before the log file is set
// up or the cache is asked.
void OpenIocHandler::evaluate_internal(bool background, unsigned int selfKill,
                                       const std::string& features, const std::string& input,
                                       ResultLines::Ptr& results) {
    const std::string workHash = generateWorkHash(features, input);
    const EvaluationContext::Ptr context =
        boost::make_shared<EvaluationContext>(background, features, input, workHash, clock());
    context->setWorkDigest(generateWorkDigest(features, input));
    // With 0 no end time is set. Otherwise it is an absolute second: at 1700000000 with a limit of
    // 180 it is 1700000180.
    if (selfKill != 0) {
        context->setEndTime(static_cast<long>(clock()->now() + selfKill));
    }
    io::OpenIocInputParser parser(context);
    const OpenIocIndicator::List::Ptr indicators = parser.indicators();

    setupSarvikLogging(context);

    std::string cacheKey;
    const boost::shared_ptr<ResultsCache> cache = resultsCacheFor(context, cacheKey);
    // A hit has filled the results already, so the indicators are not evaluated and the entry is
    // not written again.
    if (cache && cache->maybeFetchResults(cacheKey, context->workDigest(), results)) {
        return;
    }

    evaluate(context, indicators);

    // Lines come out in the order of the indicator list and, within an indicator, in the order of
    // its results.
    for (const OpenIocIndicator::Ptr& indicator : *indicators) {
        const IndicatorResult::List::Ptr indicatorResults = indicator->results();
        for (const IndicatorResult::Ptr& result : *indicatorResults) {
            results->push_back(result->resultString());
        }
    }
    // Reached only when the evaluation threw nothing, so errors and background outcomes never
    // enter the cache.
    if (cache) {
        cache->cacheResults(cacheKey, context->workDigest(), results);
    }
}

NotYetImplementedHandler::NotYetImplementedHandler(const std::string& documentType)
    : DocumentTypeHandler(documentType) {}

NotYetImplementedHandler::~NotYetImplementedHandler() = default;

// Ignores its input, so even a malformed question gets the not-implemented line.
void NotYetImplementedHandler::evaluate_internal(bool, unsigned int, const std::string&,
                                                 const std::string&, ResultLines::Ptr&) {
    throw DocumentTypeNotYetImplemented(documentType());
}

NotYetImplementedOpenIocHandler::NotYetImplementedOpenIocHandler(const std::string& documentType)
    : OpenIocHandler(documentType) {}

NotYetImplementedOpenIocHandler::~NotYetImplementedOpenIocHandler() = default;

// Runs after parsing and a cache miss, so malformed input is reported as an error instead. The
// throw also skips the storing of results, so "not implemented" is never cached.
void NotYetImplementedOpenIocHandler::evaluate(const EvaluationContext::Ptr&,
                                               const OpenIocIndicator::List::Ptr&) {
    throw DocumentTypeNotYetImplemented(documentType());
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
