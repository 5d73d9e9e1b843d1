/*
 * Holds the fields of an indicator, grouped by code, together with the results gathered for it: a
 * list of hits and at most one message. Result text is escaped when a result is built, so each one
 * can later be written as a single line. Fields also carry caches keyed by C++ type, which const
 * methods can fill. results() joins the message and the hits into a new list.
 */
#include <indiscan/OpenIocIndicator.hpp>

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <cstdio>

#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

ParsedNeedle::~ParsedNeedle() = default;

OpenIocField::OpenIocField(char code, char condition, const std::string& needle)
    : _code(code), _condition(condition), _needle(needle) {}

// Compares the type_info objects and not their addresses, because one type may have several of
// them across shared libraries. Null means nothing is kept for that parser.
const ParsedNeedle* OpenIocField::parsedNeedle(const std::type_info& parser) const {
    for (const auto& entry : _parsedNeedles) {
        if (*entry.first == parser) {
            return entry.second.get();
        }
    }
    return nullptr;
}

// Keeping the address of parser is sound because type_info objects live until the program ends.
// The returned reference points at the object owned by the shared pointer, so growth of the list
// does not move it.
const ParsedNeedle& OpenIocField::keepParsedNeedle(
    const std::type_info& parser, boost::shared_ptr<const ParsedNeedle> parsed) const {
    BOOST_ASSERT(parsed);
    _parsedNeedles.emplace_back(&parser, std::move(parsed));
    return *_parsedNeedles.back().second;
}

void* OpenIocField::keepItem(const std::type_info& kind, boost::shared_ptr<void> item) const {
    BOOST_ASSERT(item);
    _items.emplace_back(&kind, std::move(item));
    // The first item is also reachable without a search; the raw pointer relies on the entry in
    // _items to keep the object alive.
    if (_firstKind == nullptr) {
        _firstKind = &kind;
        _firstItem = _items.back().second.get();
    }
    return _items.back().second.get();
}

std::string OpenIocField::toStr() const {
    return std::string("<Indicator Field Code: ") + _code + " Condition: " + _condition + ">";
}

// Length in at least five digits, code, condition, needle: 'n', '2' and "abc" give "00003n2abc",
// the field layout that OpenIocInputParser reads.
std::string OpenIocField::encode() const {
    char length[32];
    std::snprintf(length, sizeof(length), "%05zu", _needle.size());
    return length + std::string(1, _code) + _condition + _needle;
}

IndicatorResult::IndicatorResult(ResultType_ type, const std::string& indicatorId,
                                 const std::string& text, _IndicatorMessageSeverity severity)
    : _type(type),
      _indicatorId(formatResult(indicatorId)),
      _text(formatResult(text)),
      _severity(severity) {}

// Cuts the text at the first NUL and writes line breaks out, so "x\r\ny" becomes "x%0D%0Ay". A "%"
// is left as it is, so the result cannot be decoded back without ambiguity.
std::string IndicatorResult::formatResult(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0') {
            break;
        }
        if (c == '\n') {
            out += "%0A";
        } else if (c == '\r') {
            out += "%0D";
        } else {
            out += c;
        }
    }
    return out;
}

// The severity picks the prefix only for messages; a hit gets "_H(" whatever its severity.
std::string IndicatorResult::resultString() const {
    const char* prefix = nullptr;
    switch (_type) {
        case RESULT_TYPE_HIT:
            prefix = "_H(";
            break;
        case RESULT_TYPE_INFO:
            switch (_severity) {
                case SEVERITY_UNSUPPORTED:
                    prefix = "_U(";
                    break;
                case SEVERITY_ERROR:
                    prefix = "_E(";
                    break;
                case SEVERITY_WARNING:
                    prefix = "_W(";
                    break;
                case SEVERITY_INFO:
                    prefix = "_I(";
                    break;
                default:
                    BOOST_ASSERT_MSG(false, "Severity not implemented");
                    return std::string();
            }
            break;
        default:
            BOOST_ASSERT_MSG(false, "unreachable");
            return std::string();
    }
    return prefix + _indicatorId + "):" + _text;
}

OpenIocIndicator::OpenIocIndicator(const std::string& id)
    : _id(id), _numFields(0), _hits(boost::make_shared<IndicatorResult::List>()), _done(false) {}

// Fields of one code share a list in order of arrival, duplicates included. _codes records each
// code once, at its first field, with a raw pointer to the list that _fields owns.
void OpenIocIndicator::addField(const OpenIocField::Ptr& field) {
    LOG_TRACE("Adding field '" << field->toStr() << "' to indicator '" << toStr() << "'");
    OpenIocField::List::Ptr& list = _fields[field->code()];
    if (!list) {
        list = boost::make_shared<OpenIocField::List>();
        _codes.emplace_back(field->code(), list.get());
    }
    list->push_back(field);
    ++_numFields;
}

void OpenIocIndicator::addFields(const OpenIocField::List& fields) {
    for (const OpenIocField::Ptr& field : fields) {
        addField(field);
    }
}

// Uses find because operator[] would insert the code. An unknown code yields a new empty list, but
// a known one yields the indicator's own list, so changes made through it show here.
OpenIocField::List::Ptr OpenIocIndicator::getFieldList(char code) const {
    FieldDictionary::const_iterator found = _fields.find(code);
    if (found == _fields.end()) {
        return boost::make_shared<OpenIocField::List>();
    }
    return found->second;
}

void OpenIocIndicator::addHitResult(const std::string& text) {
    _hits->push_back(
        boost::make_shared<IndicatorResult>(RESULT_TYPE_HIT, _id, text, SEVERITY_INFO));
}

// Lower enum values are more severe. The strict comparison keeps the earlier of two equally severe
// messages.
bool OpenIocIndicator::keeps(_IndicatorMessageSeverity severity) const {
    return !_message || severity < _message->severity();
}

void OpenIocIndicator::addMessageResult(_IndicatorMessageSeverity severity,
                                        const std::string& text) {
    if (keeps(severity)) {
        _message = boost::make_shared<IndicatorResult>(RESULT_TYPE_INFO, _id, text, severity);
    }
}

void OpenIocIndicator::addMessageResult(const IndicatorResult::Ptr& result) {
    // A hit stored here would take the single message slot and be left out of _hits.
    BOOST_ASSERT(result->type() == RESULT_TYPE_INFO);
    if (keeps(result->severity())) {
        _message = result;
    }
}

IndicatorResult::Ptr OpenIocIndicator::message() const {
    BOOST_ASSERT_MSG(_message, "Call hasMessage before message to check for null");
    return _message;
}

size_t OpenIocIndicator::numResults() const {
    return _hits->size() + (_message ? 1 : 0);
}

// The list is new on each call, but the result objects in it are shared with the indicator.
IndicatorResult::List::Ptr OpenIocIndicator::results() const {
    IndicatorResult::List::Ptr all = boost::make_shared<IndicatorResult::List>();
    if (_message) {
        all->push_back(_message);
    }
    all->insert(all->end(), _hits->begin(), _hits->end());
    return all;
}

std::string OpenIocIndicator::toStr() const {
    return "<Indicator: " + _id + ">";
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
