/*
 * Turns the percent-encoded feature text of an evaluation into feature objects. The constructor
 * decodes the text and walks it once, front to back, as records of one tag character, three
 * characters of decimal length and that many characters of value. Each record goes into the
 * parser's own dictionary first and then, when its tag is known, into the context as a typed
 * feature. A fault ends the walk with an exception, and whatever earlier records put into the
 * context stays there.
 */
#include "input/CommonInputParser.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <cstdlib>

#include "Encodings.hpp"
#include "input/InputParsingException.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace io {

using namespace features;

CommonInputParser::CommonInputParser(const EvaluationContext::Ptr& context)
    : _features(boost::make_shared<FeatureDictionary>()) {
    // Positions in error messages count characters of the decoded text, since decoding comes
    // first.
    parseFeatures(context, common::RFC2396::decode(context->originalFeaturesStr().c_str()));
}

bool CommonInputParser::tryParseDecimalLen(const std::string& text, size_t position, short digits,
                                           size_t& value) {
    BOOST_ASSERT_MSG(digits >= 0 && digits <= 5,
                     "We only built this to handle up to 5 digits of length");
    // The first test keeps the unsigned subtraction from wrapping when position lies past the end:
    // position 5 in "abc" is refused here.
    if (position > text.size() || text.size() - position < static_cast<size_t>(digits)) {
        LOG_WARN("tryParseDecimalLen fails. Not enough data in string");
        return false;
    }
    const std::string characters = text.substr(position, digits);
    const char* begin = characters.c_str();
    char* end = nullptr;
    // At most five digits, so strtol cannot overflow here.
    const long number = std::strtol(begin, &end, 10);
    // strtol stops at the first character it cannot use, so a stop before the end means that a
    // blank, letter or NUL follows the number, as in "3 ". Text without a number leaves end at
    // begin.
    if (end != begin + characters.size() || number < 0) {
        LOG_WARN("tryParseLen fails from strtol. Invalid str='" << characters << "'");
        return false;
    }
    value = static_cast<size_t>(number);
    return true;
}

void CommonInputParser::parseFeatures(const EvaluationContext::Ptr& context,
                                      const std::string& text) {
    size_t position = 0;
    while (position < text.size()) {
        const char tag = text[position];
        ++position;
        // An unknown tag counts as well, because it is stored below like the others.
        if (_features->count(tag) != 0) {
            throw FeatureParsingException(position, "Duplicate tag found");
        }
        if (text.size() - position < 3) {
            throw FeatureParsingException(position, "Not enough data to determine value length");
        }
        size_t length = 0;
        if (!tryParseDecimalLen(text, position, 3, length)) {
            throw FeatureParsingException(position, "Invalid length");
        }
        position += 3;
        // position is at most text.size() here, so the difference cannot wrap. "F002" leaves 0
        // characters for a length of 2.
        if (text.size() - position < length) {
            throw FeatureParsingException(position, "Not enough data to consume specified length");
        }
        const Feature::Ptr feature =
            boost::make_shared<Feature>(tag, text.substr(position, length));
        position += length;
        (*_features)[tag] = feature;
        setTypedFeature(context, feature);
    }
}

void CommonInputParser::setTypedFeature(const EvaluationContext::Ptr& context,
                                        const Feature::Ptr& feature) {
    switch (feature->tag()) {
        case Feature_StopOnFirstHit:
            context->setFeature(boost::make_shared<StopOnFirstHitFeature>(feature));
            break;
        case Feature_Enable3rdParty:
            context->setFeature(boost::make_shared<Enable3rdPartyFeature>(feature));
            break;
        case Feature_EnableExpensive:
            context->setFeature(boost::make_shared<EnableExpensiveFeature>(feature));
            break;
        case Feature_EnableLiveArtifacts:
            context->setFeature(boost::make_shared<EnableLiveArtifactsFeature>(feature));
            break;
        case Feature_HistoryLookback:
            context->setFeature(boost::make_shared<HistoryLookbackFeature>(feature));
            break;
        case Feature_ZelvorIndex:
            context->setFeature(boost::make_shared<index::ZelvorFileIndexFeature>(feature));
            break;
        case Feature_ZelvorTrace:
            context->setFeature(boost::make_shared<trace::ZelvorTraceFeature>(feature));
            break;
        case Feature_IndiscanCache:
            context->setFeature(boost::make_shared<IndiscanCacheIdFeature>(feature));
            break;
        case Feature_EndpointLogging:
            context->setFeature(boost::make_shared<EndpointLoggingFeature>(feature));
            break;
        default:
            // An unknown tag is logged, not refused, so parsing goes on with the next record.
            LOG_INFO("Skipping unrecognized feature " << feature->tag()
                                                      << " for the evaluation context");
            break;
    }
}

}  // namespace io
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
