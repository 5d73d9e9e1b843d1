/*
 * Decodes the original input, first from its URI form and then from base64, and splits the text
 * into indicators. Each one is an 8-byte id, a two-digit field count and that many fields, made of
 * a five-digit length, a code, a condition and a needle. One position moves forward through the
 * text, and malformed data throws with that position, out of the constructor.
 */
#include "input/OpenIocInputParser.hpp"

#include <boost/make_shared.hpp>

#include "Containers.hpp"
#include "Encodings.hpp"
#include "input/InputParsingException.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace io {

namespace {
const size_t kIdLength = 8;
const short kCountDigits = 2;
const short kLengthDigits = 5;
const size_t kFieldHeader = kLengthDigits + 2;  // length, code, condition
}  // namespace

OpenIocInputParser::OpenIocInputParser(const EvaluationContext::Ptr& context)
    : CommonInputParser(context), _indicators(boost::make_shared<OpenIocIndicator::List>()) {
    std::string text =
        common::base64_decode(common::RFC2396::decode(context->originalInputStr().c_str()));
    // The base64 fill characters decode to NUL bytes; the text ends at the first.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        text.erase(nul);
    }
    LOG_TRACE("Input after b64 deocde: '" << text << "'");
    parseIndicators(text);
}

OpenIocInputParser::~OpenIocInputParser() = default;

void OpenIocInputParser::parseIndicators(const std::string& text) {
    common::Set<std::string> seenIds;
    size_t position = 0;
    // "ab12cd34" + "01" + "00003n2abc" takes 8 + 2 + 7 + 3 = 20 bytes, so a second indicator would
    // start at 20.
    while (position < text.size()) {
        if (text.size() - position < kIdLength) {
            throw IndicatorInputParsingException(position, "Not enough data for an indicator");
        }
        const std::string id = text.substr(position, kIdLength);
        position += kIdLength;
        LOG_TRACE("Found indicator id: " << id);
        // Ids must be unique within one input; insert reports a repeat through its second member.
        // The position given is then the byte just after the repeated id.
        if (!seenIds.insert(id).second) {
            throw IndicatorInputParsingException(position, "Duplicate indicator id found");
        }
        const OpenIocIndicator::Ptr indicator = boost::make_shared<OpenIocIndicator>(id);

        size_t count = 0;
        if (!tryParseDecimalLen(text, position, kCountDigits, count)) {
            throw IndicatorInputParsingException(position, "Invalid field count");
        }
        position += kCountDigits;
        LOG_TRACE("Number of fields: " << count);

        // A count of zero is accepted and gives an indicator without fields.
        for (size_t i = 0; i < count; ++i) {
            if (text.size() - position < kFieldHeader) {
                throw IndicatorInputParsingException(position, "Not enough data for field");
            }
            size_t length = 0;
            if (!tryParseDecimalLen(text, position, kLengthDigits, length)) {
                throw IndicatorInputParsingException(position, "Invalid field length");
            }
            const char code = text[position + kLengthDigits];
            const char condition = text[position + kLengthDigits + 1];
            position += kFieldHeader;
            LOG_TRACE("Found code: " << code << " and condition " << condition);
            // The needle is taken by length alone, so it may contain digits or line breaks without
            // ending the field.
            if (text.size() - position < length) {
                throw IndicatorInputParsingException(position, "Not enough data to consume");
            }
            indicator->addField(
                boost::make_shared<OpenIocField>(code, condition, text.substr(position, length)));
            position += length;
        }
        // Reached only after all fields have been read, so a partly parsed indicator does not
        // enter the list.
        _indicators->push_back(indicator);
    }
}

}  // namespace io
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
