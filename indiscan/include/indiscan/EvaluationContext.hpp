#pragma once

#include <boost/shared_ptr.hpp>
#include <ctime>
#include <string>

#include <indiscan/Features.hpp>

#include "Clock.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// The state of one evaluation of one question: foreground or background,
// start and end time, the texts as received, the work hash and the features.
// A feature pointer is empty when the question did not carry that feature.
class EvaluationContext {
public:
    typedef boost::shared_ptr<EvaluationContext> Ptr;

    // Note the order: the feature text comes before the input text.
    EvaluationContext(bool background, const std::string& features, const std::string& input,
                      const std::string& workHash,
                      const common::Clock::Ptr& clock = common::Clock::system());

    const std::string& originalInputStr() const { return _input; }
    const std::string& originalFeaturesStr() const { return _features; }

    bool isBackground() const { return _background; }
    void setIsBackground(bool background) { _background = background; }

    // "Now" for everything that measures this evaluation's time.
    const common::Clock::Ptr& clock() const { return _clock; }
    std::time_t startTime() const { return _startTime; }
    // 0 means no end time.
    std::time_t endTime() const { return _endTime; }
    void setEndTime(long endTime) { _endTime = static_cast<std::time_t>(endTime); }
    bool isEndTime() const;

    const std::string& workHash() const;
    // A strong digest of the whole question; stored answers carry it, so one
    // that belongs to another question sharing the work hash is never taken.
    const std::string& workDigest() const { return _workDigest; }
    void setWorkDigest(const std::string& digest) { _workDigest = digest; }

    features::trace::ZelvorTraceFeature::Ptr traceFeature() const { return _trace; }
    features::index::ZelvorFileIndexFeature::Ptr indexFeature() const { return _index; }
    features::HistoryLookbackFeature::Ptr historyFeature() const { return _history; }
    features::IndiscanCacheIdFeature::Ptr cacheIdFeature() const { return _cacheId; }
    features::StopOnFirstHitFeature::Ptr stopOnFirstHit() const { return _stopOnFirstHit; }
    features::EndpointLoggingFeature::Ptr logging() const { return _logging; }
    features::Enable3rdPartyFeature::Ptr enable3rdParty() const { return _enable3rdParty; }
    features::EnableLiveArtifactsFeature::Ptr enableLiveArtifacts() const {
        return _enableLiveArtifacts;
    }
    features::EnableExpensiveFeature::Ptr enableExpensive() const { return _enableExpensive; }

    void setFeature(const features::trace::ZelvorTraceFeature::Ptr& p) { _trace = p; }
    void setFeature(const features::index::ZelvorFileIndexFeature::Ptr& p) { _index = p; }
    void setFeature(const features::HistoryLookbackFeature::Ptr& p) { _history = p; }
    void setFeature(const features::IndiscanCacheIdFeature::Ptr& p) { _cacheId = p; }
    void setFeature(const features::StopOnFirstHitFeature::Ptr& p) { _stopOnFirstHit = p; }
    void setFeature(const features::EndpointLoggingFeature::Ptr& p) { _logging = p; }
    void setFeature(const features::Enable3rdPartyFeature::Ptr& p) { _enable3rdParty = p; }
    void setFeature(const features::EnableLiveArtifactsFeature::Ptr& p) {
        _enableLiveArtifacts = p;
    }
    void setFeature(const features::EnableExpensiveFeature::Ptr& p) { _enableExpensive = p; }

private:
    bool _background;
    common::Clock::Ptr _clock;
    std::time_t _startTime;
    std::time_t _endTime;
    std::string _input;
    std::string _features;
    std::string _workHash;
    std::string _workDigest;

    features::trace::ZelvorTraceFeature::Ptr _trace;
    features::index::ZelvorFileIndexFeature::Ptr _index;
    features::HistoryLookbackFeature::Ptr _history;
    features::IndiscanCacheIdFeature::Ptr _cacheId;
    features::StopOnFirstHitFeature::Ptr _stopOnFirstHit;
    features::EndpointLoggingFeature::Ptr _logging;
    features::Enable3rdPartyFeature::Ptr _enable3rdParty;
    features::EnableLiveArtifactsFeature::Ptr _enableLiveArtifacts;
    features::EnableExpensiveFeature::Ptr _enableExpensive;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
