#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include <indiscan/DocumentTypes.hpp>
#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Clock.hpp"
#include "Containers.hpp"
#include "Exception.hpp"
#include "Pellrin.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

class ResultsCache;

// Outcomes of the background split; the handler turns each into a result line.

// A finished background run of the same work: its stored output, printed as it is.
class BackgroundResult : public common::Exception {
public:
    explicit BackgroundResult(const std::string& result);
    ~BackgroundResult() override;
    const std::string& result() const { return _result; }

private:
    std::string _result;
};

// The work had been queued before and has no stored result yet.
class BackgroundTaskWaiting : public common::Exception {
public:
    BackgroundTaskWaiting();
    ~BackgroundTaskWaiting() override;
};

// The work was queued by this run.
class BackgroundTaskSubmitted : public common::Exception {
public:
    BackgroundTaskSubmitted();
    ~BackgroundTaskSubmitted() override;
};

// The handler cannot evaluate its document type on this platform.
class DocumentTypeNotYetImplemented : public common::Exception {
public:
    explicit DocumentTypeNotYetImplemented(const std::string& documentType);
    ~DocumentTypeNotYetImplemented() override;
};

// h = (h * 31 + byte) mod 9999999 over the bytes of a NUL-terminated text;
// 0 for a null pointer or an empty text.
unsigned int poorMansHash(const char* text);

// The handler of one document type. evaluate() always answers with result
// lines: background outcomes, the not-implemented outcome and every
// evaluation error become lines, so the agent gets an answer in every case.
class DocumentTypeHandler {
public:
    typedef boost::shared_ptr<DocumentTypeHandler> Ptr;
    typedef common::Vector<std::string> ResultLines;

    explicit DocumentTypeHandler(const std::string& documentType,
                                 const common::Clock::Ptr& clock = common::Clock::system());
    virtual ~DocumentTypeHandler();

    // Note the order: the feature input comes before the indicator input.
    // Throws nothing derived from std::exception.
    virtual ResultLines::Ptr evaluate(bool background, unsigned int selfKill,
                                      const std::string& features, const std::string& input);
    virtual const std::string& documentType() const;

    // Names the work in the job queue and the results cache: the hash of the
    // document type, the program version, the feature input and the indicator
    // input, in decimal.
    std::string generateWorkHash(const std::string& features, const std::string& input) const;
    // The SHA-256 digest of the same work, each text preceded by its length
    // so no two works share it: what tells apart questions that share a hash.
    std::string generateWorkDigest(const std::string& features, const std::string& input) const;

    // File logging for this run when the features ask for it, into the
    // temporary directory of the tools directory.
    static void setupSarvikLogging(const EvaluationContext::Ptr& context);
    // The results cache when the question's features name one, with the
    // entry's key (the cache id and the work hash); empty otherwise.
    boost::shared_ptr<ResultsCache> resultsCacheFor(const EvaluationContext::Ptr& context,
                                                    std::string& key) const;

    // Background split of expensive document types. Called in a foreground
    // run, from the installation directory: answers from the stored result
    // of the same work when there is one (BackgroundResult, or the error
    // "Background Task Error: <output>"); otherwise queues the work as a job
    // filled from "./Tools/Vantro/bootstrap_template.sh", starts the job
    // runner and waits for it until three seconds after the evaluation
    // began, then answers with the stored result, BackgroundTaskWaiting (the
    // work was queued before) or BackgroundTaskSubmitted. Never returns.
    [[noreturn]] void submitSelfBackground(const EvaluationContext::Ptr& context,
                                           unsigned int timeoutSecs, unsigned int expireSecs,
                                           const std::string& documentType);
    // Returns when the queue holds no usable result for the work hash (none,
    // older than expireSecs, expired, unreadable, or the answer to another
    // question: its digest is not workDigest); otherwise throws the outcome.
    void maybeReturnExistingResult(const pln::Pellrin::Ptr& queue, const std::string& workHash,
                                   unsigned int expireSecs, const std::string& workDigest);

protected:
    // Appends the question's result lines; outcomes and errors are thrown.
    virtual void evaluate_internal(bool background, unsigned int selfKill,
                                   const std::string& features, const std::string& input,
                                   ResultLines::Ptr& results) = 0;

    // "Now" for the evaluations of this handler.
    const common::Clock::Ptr& clock() const { return _clock; }

private:
    const std::string _documentType;
    const common::Clock::Ptr _clock;
};

// Base of the handlers whose input is an OpenIOC indicator list: builds the
// evaluation context, parses features and indicators, sets up the run's log
// file, answers from the results cache when it can, and otherwise lets the
// type-specific evaluate() record hits and messages on the indicators.
class OpenIocHandler : public DocumentTypeHandler {
public:
    explicit OpenIocHandler(const std::string& documentType,
                            const common::Clock::Ptr& clock = common::Clock::system());
    ~OpenIocHandler() override;

    using DocumentTypeHandler::evaluate;

    // The type-specific evaluation: generates the candidate objects and
    // records hits and messages on the indicators.
    virtual void evaluate(const EvaluationContext::Ptr& context,
                          const OpenIocIndicator::List::Ptr& indicators) = 0;

    // Gives every indicator of the list the message (each keeps its most
    // severe one).
    static void addMessageResult(const OpenIocIndicator::List::Ptr& indicators,
                                 _IndicatorMessageSeverity severity, const std::string& text);

    // The core evaluation loop and the JSON list forms the type-specific
    // evaluations build on (DocumentTypes.hpp); they use no handler state.
    template <class T>
    static void evaluateIndicatorsAgainstObjects(EvaluationContext::Ptr context,
                                                 const OpenIocIndicator::List::Ptr& indicators,
                                                 DocumentTypeGenerator<T> generator) {
        sensor::evaluateIndicatorsAgainstObjects<T>(context, indicators, generator);
    }
    template <class T>
    static void serializeObjects(const typename common::Vector<boost::shared_ptr<T>>::Ptr& objects,
                                 std::ostream& out) {
        sensor::serializeObjects<T>(objects, out);
    }
    template <class T>
    static typename common::Vector<boost::shared_ptr<T>>::Ptr deserializeObjects(
        DocumentTypeFactory<T> factory, std::istream& in) {
        return sensor::deserializeObjects<T>(factory, in);
    }

protected:
    void evaluate_internal(bool background, unsigned int selfKill, const std::string& features,
                           const std::string& input, ResultLines::Ptr& results) override;
};

// Stand-ins for document types whose evaluation is not built yet; each is
// replaced by the real handler in the registry.

// A type whose input is not an OpenIOC indicator list: answers at once.
class NotYetImplementedHandler : public DocumentTypeHandler {
public:
    explicit NotYetImplementedHandler(const std::string& documentType);
    ~NotYetImplementedHandler() override;

protected:
    void evaluate_internal(bool background, unsigned int selfKill, const std::string& features,
                           const std::string& input, ResultLines::Ptr& results) override;
};

// An OpenIOC type: the question is parsed and the results cache consulted
// as for a real handler; only the evaluation itself is missing.
class NotYetImplementedOpenIocHandler : public OpenIocHandler {
public:
    explicit NotYetImplementedOpenIocHandler(const std::string& documentType);
    ~NotYetImplementedOpenIocHandler() override;

    using OpenIocHandler::evaluate;
    void evaluate(const EvaluationContext::Ptr& context,
                  const OpenIocIndicator::List::Ptr& indicators) override;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
