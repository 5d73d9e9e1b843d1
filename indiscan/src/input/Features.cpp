/*
 * Turns tagged text values into typed settings and checks them on the way. A generic Feature keeps
 * a one-character tag and raw text; the typed classes built from one parse that text while their
 * members are initialized and assert the tag afterwards. Malformed text raises common::Exception,
 * so no object with an unparsed value comes into being, while a wrong tag counts as a programming
 * error and goes to BOOST_ASSERT. The lookback period is kept as seconds and is later subtracted
 * from a given moment, or from the clock, to give a UTC start time.
 */
#include <indiscan/Features.hpp>

#include <boost/assert.hpp>
#include <boost/regex.hpp>
#include <climits>
#include <cstdio>
#include <ctime>

#include "Exception.hpp"
#include "input/FileNames.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace features {

Feature::Feature(char tag, const std::string& value) : _tag(tag), _value(value) {}

std::string Feature::toStr() const {
    return std::string("<Feature Tag: ") + _tag + " Value: " + _value + ">";
}

// Writes the tag, the byte count of the value padded with zeros to at least three digits, then the
// value: 'C' with "abc" gives "C003abc".
std::string Feature::encode() const {
    char length[32];
    std::snprintf(length, sizeof(length), "%03zu", _value.size());
    return std::string(1, _tag) + length + _value;
}

// Accepts exactly "0" or "1"; an empty value, "true" or " 1" throws.
_BooleanFlagFeature::_BooleanFlagFeature(const std::string& value) : _value(false) {
    if (value == "1") {
        _value = true;
    } else if (value != "0") {
        throw common::Exception("Invalid boolean feature value");
    }
}

// The base class parses the value before this body checks the tag, so a bad value throws even if
// the tag is wrong too.
StopOnFirstHitFeature::StopOnFirstHitFeature(const Feature::Ptr& feature)
    : _BooleanFlagFeature(feature->value()) {
    BOOST_ASSERT(feature->tag() == Feature_StopOnFirstHit);
}

Enable3rdPartyFeature::Enable3rdPartyFeature(const Feature::Ptr& feature)
    : _BooleanFlagFeature(feature->value()) {
    BOOST_ASSERT(feature->tag() == Feature_Enable3rdParty);
}

EnableExpensiveFeature::EnableExpensiveFeature(const Feature::Ptr& feature)
    : _BooleanFlagFeature(feature->value()) {
    BOOST_ASSERT(feature->tag() == Feature_EnableExpensive);
}

EnableLiveArtifactsFeature::EnableLiveArtifactsFeature(const Feature::Ptr& feature)
    : _BooleanFlagFeature(feature->value()) {
    BOOST_ASSERT(feature->tag() == Feature_EnableLiveArtifacts);
}

HistoryLookbackFeature::HistoryLookbackFeature(const Feature::Ptr& feature)
    : _seconds(parseValue(feature->value())) {
    BOOST_ASSERT(feature->tag() == Feature_HistoryLookback);
}

HistoryLookbackFeature::HistoryLookbackFeature(const std::string& value)
    : _seconds(parseValue(value)) {}

// Converts digits and a unit letter into seconds, so "7d" gives 7 * 86400 = 604800. Empty text
// means a period of zero.
long HistoryLookbackFeature::parseValue(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    if (text.size() == 1) {
        throw common::Exception("Invalid lookback feature");
    }
    static const boost::regex kPeriod("^\\s*(\\d+)\\s*([sSmMhHdDyY])\\s*$");
    boost::smatch match;
    if (!boost::regex_match(text, match, kPeriod)) {
        throw common::Exception("Invalid value for lookback");
    }
    long unit = 0;
    switch (match[2].str()[0]) {
        case 's':
        case 'S':
            unit = 1;
            break;
        case 'm':
        case 'M':
            unit = 60;
            break;
        case 'h':
        case 'H':
            unit = 3600;
            break;
        case 'd':
        case 'D':
            unit = 86400;
            break;
        case 'y':
        case 'Y':
            // A year is a flat 365 days, 365 * 86400 seconds, without leap days.
            unit = 31536000;
            break;
        default:
            throw common::Exception("Invalid suffix");
    }
    // A period beyond the range of long is refused rather than wrapped into
    // a negative or a shorter one.
    long seconds = 0;
    // The test comes before the multiplication because signed overflow is undefined. With a 64-bit
    // long, a last digit 7 still fits after 922337203685477580, but an 8 lowers the limit to
    // ...579 and is refused.
    for (char digit : match[1].str()) {
        const long value = digit - '0';
        if (seconds > (LONG_MAX - value) / 10) {
            throw common::Exception("Invalid value for lookback");
        }
        seconds = seconds * 10 + value;
    }
    // The unit is at least 1 here, since the default case throws, so the division is well defined.
    if (seconds > LONG_MAX / unit) {
        throw common::Exception("Invalid value for lookback");
    }
    return seconds * unit;
}

// A now of 0 stands for "read the clock"; with another value the clock is not touched.
std::string HistoryLookbackFeature::fromNowAsISO8601(long now,
                                                     const common::Clock::Ptr& clock) const {
    if (now == 0) {
        now = static_cast<long>(clock->now());
    }
    std::tm broken = {};
    // _seconds is never negative, so only the subtraction's low end can overflow.
    if (now < LONG_MIN + _seconds) {
        throw common::Exception("Unexpected failure checking GMT");
    }
    const std::time_t start = static_cast<std::time_t>(now - _seconds);
    // A start that fits in long can still have a year too large for the int in std::tm; gmtime_r
    // then returns null.
    if (gmtime_r(&start, &broken) == nullptr) {
        throw common::Exception("Unexpected failure checking GMT");
    }
    char buffer[256];
    if (std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &broken) == 0) {
        throw common::Exception("Failed to generate GMT time string");
    }
    return buffer;
}

const char* const _DatabaseBehaviorFeature::DONT_USE = "DU";
const char* const _DatabaseBehaviorFeature::IF_AVAILABLE = "IA";
const char* const _DatabaseBehaviorFeature::MUST_USE = "MU";

// The words are compared exactly, so "du" is refused. The initial value does not act as a
// fallback: unknown text throws.
_DatabaseBehaviorFeature::_DatabaseBehaviorFeature(const std::string& value)
    : _behavior(BEHAVIOR_IF_AVAILABLE) {
    if (value == DONT_USE) {
        _behavior = BEHAVIOR_DONT_USE;
    } else if (value == IF_AVAILABLE) {
        _behavior = BEHAVIOR_IF_AVAILABLE;
    } else if (value == MUST_USE) {
        _behavior = BEHAVIOR_MUST_USE;
    } else {
        throw common::Exception("Unknown behavior specified. Invalid input");
    }
}

namespace index {
ZelvorFileIndexFeature::ZelvorFileIndexFeature(const Feature::Ptr& feature)
    : _DatabaseBehaviorFeature(feature->value()) {
    BOOST_ASSERT(feature->tag() == Feature_ZelvorIndex);
}
}  // namespace index

namespace trace {
ZelvorTraceFeature::ZelvorTraceFeature(const Feature::Ptr& feature)
    : _DatabaseBehaviorFeature(feature->value()) {
    BOOST_ASSERT(feature->tag() == Feature_ZelvorTrace);
}
}  // namespace trace

IndiscanCacheIdFeature::IndiscanCacheIdFeature(const Feature::Ptr& feature)
    : _cacheId(feature->value()) {
    BOOST_ASSERT(feature->tag() == Feature_IndiscanCache);
    if (isUnsafeInFileName(_cacheId)) {
        throw common::Exception("Invalid cache id feature value");
    }
}

// Expects a level letter, a colon and a prefix: "D:run" gives the debug level and the prefix
// "run". Requiring three bytes keeps value[1] in range and makes the prefix non-empty.
EndpointLoggingFeature::EndpointLoggingFeature(const Feature::Ptr& feature)
    : _level(common::LOGGING_OFF) {
    BOOST_ASSERT(feature->tag() == Feature_EndpointLogging);
    const std::string& value = feature->value();
    if (value.size() < 3 || value[1] != ':') {
        throw common::Exception("Invalid logging feature format");
    }
    switch (value[0]) {
        case 'D':
            _level = common::LOGGING_DEBUG;
            break;
        case 'E':
            _level = common::LOGGING_ERROR;
            break;
        case 'I':
            _level = common::LOGGING_INFO;
            break;
        case 'T':
            _level = common::LOGGING_TRACE;
            break;
        case 'W':
            _level = common::LOGGING_WARN;
            break;
        default:
            throw common::Exception("Invalid logging feature format");
    }
    _prefix = value.substr(2);
    if (isUnsafeInFileName(_prefix)) {
        throw common::Exception("Invalid logging feature format");
    }
}

}  // namespace features
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
