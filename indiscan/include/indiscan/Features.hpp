#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "Clock.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace features {

// Tags of the features this system understands.
const char Feature_StopOnFirstHit = 'F';
const char Feature_Enable3rdParty = '3';
const char Feature_EnableExpensive = 'E';
const char Feature_EnableLiveArtifacts = 'V';
const char Feature_HistoryLookback = 'H';
const char Feature_ZelvorIndex = 'I';
const char Feature_ZelvorTrace = 'T';
const char Feature_IndiscanCache = 'C';
const char Feature_EndpointLogging = 'L';

// One raw record of the feature input.
class Feature {
public:
    typedef boost::shared_ptr<Feature> Ptr;

    Feature(char tag, const std::string& value);

    char tag() const { return _tag; }
    const std::string& value() const { return _value; }

    std::string toStr() const;
    // The record: tag, three-digit value length, value.
    std::string encode() const;

private:
    char _tag;
    std::string _value;
};

// A switch: exactly "1" or "0".
class _BooleanFlagFeature {
public:
    explicit _BooleanFlagFeature(const std::string& value);
    bool value() const { return _value; }

private:
    bool _value;
};

class StopOnFirstHitFeature : public _BooleanFlagFeature {
public:
    typedef boost::shared_ptr<StopOnFirstHitFeature> Ptr;
    explicit StopOnFirstHitFeature(const Feature::Ptr& feature);
};

class Enable3rdPartyFeature : public _BooleanFlagFeature {
public:
    typedef boost::shared_ptr<Enable3rdPartyFeature> Ptr;
    explicit Enable3rdPartyFeature(const Feature::Ptr& feature);
};

class EnableExpensiveFeature : public _BooleanFlagFeature {
public:
    typedef boost::shared_ptr<EnableExpensiveFeature> Ptr;
    explicit EnableExpensiveFeature(const Feature::Ptr& feature);
};

class EnableLiveArtifactsFeature : public _BooleanFlagFeature {
public:
    typedef boost::shared_ptr<EnableLiveArtifactsFeature> Ptr;
    explicit EnableLiveArtifactsFeature(const Feature::Ptr& feature);
};

// How far back to look, such as "7d"; held in seconds.
class HistoryLookbackFeature {
public:
    typedef boost::shared_ptr<HistoryLookbackFeature> Ptr;

    explicit HistoryLookbackFeature(const Feature::Ptr& feature);
    explicit HistoryLookbackFeature(const std::string& value);

    long inSeconds() const { return _seconds; }
    // The start of the period as UTC text, "%Y-%m-%dT%H:%M:%SZ"; now == 0
    // means the clock's current time.
    std::string fromNowAsISO8601(long now,
                                 const common::Clock::Ptr& clock = common::Clock::system()) const;

    // A number and a unit (s, m, h, d, y in either case) to seconds; a period
    // that does not fit a long is refused.
    static long parseValue(const std::string& text);

private:
    long _seconds;
};

// Whether a sibling module's database is used: "DU", "IA" or "MU".
class _DatabaseBehaviorFeature {
public:
    enum _Behavior {
        BEHAVIOR_DONT_USE = 1,
        BEHAVIOR_IF_AVAILABLE = 2,
        BEHAVIOR_MUST_USE = 3,
    };

    static const char* const DONT_USE;
    static const char* const IF_AVAILABLE;
    static const char* const MUST_USE;

    _Behavior behavior() const { return _behavior; }

protected:
    explicit _DatabaseBehaviorFeature(const std::string& value);

private:
    _Behavior _behavior;
};

namespace index {
class ZelvorFileIndexFeature : public _DatabaseBehaviorFeature {
public:
    typedef boost::shared_ptr<ZelvorFileIndexFeature> Ptr;
    explicit ZelvorFileIndexFeature(const Feature::Ptr& feature);
};
}  // namespace index

namespace trace {
class ZelvorTraceFeature : public _DatabaseBehaviorFeature {
public:
    typedef boost::shared_ptr<ZelvorTraceFeature> Ptr;
    explicit ZelvorTraceFeature(const Feature::Ptr& feature);
};
}  // namespace trace

// The key prefix of the results cache. It becomes part of a file name, so
// path separators and control bytes are refused.
class IndiscanCacheIdFeature {
public:
    typedef boost::shared_ptr<IndiscanCacheIdFeature> Ptr;
    explicit IndiscanCacheIdFeature(const Feature::Ptr& feature);
    const std::string& cacheId() const { return _cacheId; }

private:
    std::string _cacheId;
};

// File logging for one run: "<level letter>:<file name prefix>".
class EndpointLoggingFeature {
public:
    typedef boost::shared_ptr<EndpointLoggingFeature> Ptr;
    explicit EndpointLoggingFeature(const Feature::Ptr& feature);
    common::_LoggingLevel level() const { return _level; }
    const std::string& prefix() const { return _prefix; }

private:
    common::_LoggingLevel _level;
    std::string _prefix;
};

}  // namespace features
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
