#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Containers.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// How important a message on an indicator is; a lower number wins.
enum _IndicatorMessageSeverity {
    SEVERITY_UNSUPPORTED = 5,
    SEVERITY_ERROR = 10,
    SEVERITY_WARNING = 11,
    SEVERITY_INFO = 12,
};

enum ResultType_ {
    RESULT_TYPE_HIT = 1,
    RESULT_TYPE_INFO = 3,
};

// A term's needle as one kind of typed term parsed it (IndicatorItem.hpp).
class ParsedNeedle {
public:
    virtual ~ParsedNeedle();
};

// One term of an indicator: which property (code), how to compare
// (condition) and what to compare against (needle, exactly as received).
class OpenIocField {
public:
    typedef boost::shared_ptr<OpenIocField> Ptr;
    typedef common::Vector<Ptr> List;

    OpenIocField(char code, char condition, const std::string& needle);
    // A copy is a new term: what the original kept (parsed needles, typed
    // terms that point back at it) stays with the original.
    OpenIocField(const OpenIocField& other)
        : _code(other._code), _condition(other._condition), _needle(other._needle) {}
    OpenIocField& operator=(const OpenIocField&) = delete;

    char code() const { return _code; }
    char condition() const { return _condition; }
    const std::string& needle() const { return _needle; }

    std::string toStr() const;
    // The field's record in the indicator input: five-digit needle length,
    // code, condition, needle.
    std::string encode() const;

    // The needle as the typed term of class `parser` parsed it, or null when
    // no such term has parsed it yet. The term keeps it for its whole life,
    // so it is parsed once per evaluation, not once per object.
    const ParsedNeedle* parsedNeedle(const std::type_info& parser) const;
    // Keeps what `parser` made of the needle; returns the kept value.
    const ParsedNeedle& keepParsedNeedle(const std::type_info& parser,
                                         boost::shared_ptr<const ParsedNeedle> parsed) const;

    // The typed term of class `kind` that the core loop keeps on this term
    // (see keptItemFor in IndicatorItem.hpp), or null: one is made per term,
    // not one per candidate object.
    void* keptItem(const std::type_info& kind) const {
        if (_firstKind == &kind) {  // nearly always: one kind of item per term
            return _firstItem;
        }
        for (const auto& entry : _items) {
            if (entry.first == &kind || *entry.first == kind) {
                return entry.second.get();
            }
        }
        return nullptr;
    }
    // Keeps the typed term of class `kind`; returns it.
    void* keepItem(const std::type_info& kind, boost::shared_ptr<void> item) const;

private:
    const char _code;
    const char _condition;
    const std::string _needle;
    // Usually one entry: a term is tested by one kind of typed term. Entries
    // are never replaced, so what they hold stays put while the term lives.
    mutable std::vector<std::pair<const std::type_info*, boost::shared_ptr<const ParsedNeedle>>>
        _parsedNeedles;
    mutable std::vector<std::pair<const std::type_info*, boost::shared_ptr<void>>> _items;
    // The first of _items, looked up without a loop.
    mutable const std::type_info* _firstKind = nullptr;
    mutable void* _firstItem = nullptr;
};

// One hit or message of one indicator, kept ready for printing.
class IndicatorResult {
public:
    typedef boost::shared_ptr<IndicatorResult> Ptr;
    typedef common::Vector<Ptr> List;

    IndicatorResult(ResultType_ type, const std::string& indicatorId, const std::string& text,
                    _IndicatorMessageSeverity severity);

    ResultType_ type() const { return _type; }
    _IndicatorMessageSeverity severity() const { return _severity; }

    // The line for the agent, without line end: "_H(", "_U(", "_E(", "_W("
    // or "_I(", the indicator id, "):" and the text.
    std::string resultString() const;

    // Makes a text safe for one result line: stops at the first NUL and writes
    // a line feed as "%0A" and a carriage return as "%0D". Everything that is
    // printed after a result prefix goes through it, ids included, so no text
    // can start a line of its own.
    static std::string formatResult(const std::string& text);

private:
    const ResultType_ _type;
    const std::string _indicatorId;  // escaped
    const std::string _text;         // escaped
    const _IndicatorMessageSeverity _severity;
};

// One indicator of the question: its terms, and the hits and the one message
// that evaluation records on it.
class OpenIocIndicator {
public:
    typedef boost::shared_ptr<OpenIocIndicator> Ptr;
    typedef common::Vector<Ptr> List;
    typedef common::Dictionary<char, OpenIocField::List::Ptr> FieldDictionary;

    explicit OpenIocIndicator(const std::string& id);

    const std::string& indicatorId() const { return _id; }

    void addField(const OpenIocField::Ptr& field);
    void addFields(const OpenIocField::List& fields);
    const FieldDictionary& fields() const { return _fields; }
    // The fields of one code in the order added, or null when the indicator
    // has none: what every object's evaluation asks for each of its
    // properties, so it is a short walk rather than a hash lookup.
    const OpenIocField::List* fieldsOf(char code) const {
        for (const auto& entry : _codes) {
            if (entry.first == code) {
                return entry.second;
            }
        }
        return nullptr;
    }
    // The fields of one code in the order added; an unstored empty list when
    // the indicator has none.
    OpenIocField::List::Ptr getFieldList(char code) const;
    int numFields() const { return _numFields; }

    void addHitResult(const std::string& text);
    // An indicator holds one message; a new one replaces it only when strictly
    // more severe (lower number).
    void addMessageResult(_IndicatorMessageSeverity severity, const std::string& text);
    void addMessageResult(const IndicatorResult::Ptr& result);

    bool hasHit() const { return !_hits->empty(); }
    bool hasMessage() const { return static_cast<bool>(_message); }
    IndicatorResult::Ptr message() const;
    size_t numResults() const;
    // The held message first, then the hits in order; a new list.
    IndicatorResult::List::Ptr results() const;

    void markDone() { _done = true; }
    bool isMarkedDone() const { return _done; }

    std::string toStr() const;

private:
    bool keeps(_IndicatorMessageSeverity severity) const;

    const std::string _id;
    FieldDictionary _fields;
    std::vector<std::pair<char, const OpenIocField::List*>> _codes;  // the lists of _fields
    int _numFields;
    IndicatorResult::List::Ptr _hits;
    IndicatorResult::Ptr _message;
    bool _done;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
