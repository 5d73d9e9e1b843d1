/*
 * Turns the text of a WQL SELECT into a WqlQuery and matches texts against LIKE patterns.
 * parse_wql drives one Scanner from left to right, choosing each branch by what the scanner finds
 * next, and a shape it does not accept leaves as a WqlError. The LIKE matcher is separate: it
 * works on texts already unescaped, holds no state and tries the possible lengths of a % by
 * recursion.
 */
#include "Wql.hpp"

#include <cctype>

#include "zwin/wmi.h"

namespace zelvor {
namespace platform {
namespace sim {

namespace {

// Equal sizes are checked first, so the loop can index both texts by one counter. The casts matter
// because tolower is undefined for a negative char.
bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Keeps a reference to the text, so the text must outlive the scanner. The reading methods skip
// blanks first, which makes blanks between tokens optional: "SELECT*FROM X" scans like the spaced
// form.
class Scanner {
public:
    explicit Scanner(const std::string& text) : _text(text) {}

    [[noreturn]] void reject(const std::string& why) const {
        throw WqlError(WBEM_E_INVALID_QUERY, why + " at offset " + std::to_string(_at));
    }

    void skipBlanks() {
        while (_at < _text.size() && std::isspace(static_cast<unsigned char>(_text[_at]))) {
            ++_at;
        }
    }
    bool atEnd() {
        skipBlanks();
        return _at == _text.size();
    }

    // A name: letters, digits and underscores, not starting with a digit.
    std::string name() {
        skipBlanks();
        const size_t start = _at;
        while (_at < _text.size() &&
               (std::isalnum(static_cast<unsigned char>(_text[_at])) || _text[_at] == '_')) {
            ++_at;
        }
        // The run is taken before it is judged, so for "9ab" the offset reported is the one after
        // the b. An empty run fails the first test, and _text[start] is not read for it.
        if (_at == start || std::isdigit(static_cast<unsigned char>(_text[start]))) {
            reject("a name expected");
        }
        return _text.substr(start, _at - start);
    }

    // The next word when it is the keyword; nothing taken otherwise.
    bool keyword(const char* word) {
        skipBlanks();
        const size_t save = _at;
        const size_t start = _at;
        // Takes the whole word before comparing, so that FROMAGE is not read as FROM with a rest.
        while (_at < _text.size() &&
               (std::isalnum(static_cast<unsigned char>(_text[_at])) || _text[_at] == '_')) {
            ++_at;
        }
        if (sameText(_text.substr(start, _at - start), word)) {
            return true;
        }
        // Steps back to the start of the word, so the caller can try another keyword or a value at
        // the same place.
        _at = save;
        return false;
    }
    void expectKeyword(const char* word) {
        if (!keyword(word)) {
            reject(std::string("\"") + word + "\" expected");
        }
    }

    bool punctuation(char c) {
        skipBlanks();
        if (_at < _text.size() && _text[_at] == c) {
            ++_at;
            return true;
        }
        return false;
    }

    bool atQuote() {
        skipBlanks();
        return _at < _text.size() && (_text[_at] == '\'' || _text[_at] == '"');
    }
    // Call only after atQuote() said yes: the first character is taken as the quote without a
    // check, and the same character must close the text.
    std::string quoted() {
        skipBlanks();
        const char quote = _text[_at++];
        std::string out;
        while (_at < _text.size() && _text[_at] != quote) {
            // Drops the backslash and takes the next character as it is, so an escaped quote does
            // not end the text. A backslash at the very end leaves the loop with _at at the size,
            // which the check below rejects.
            if (_text[_at] == '\\') {
                ++_at;
                if (_at == _text.size()) {
                    break;
                }
            }
            out += _text[_at++];
        }
        if (_at == _text.size()) {
            reject("an unterminated text");
        }
        ++_at;
        return out;
    }

    bool atDigit() {
        skipBlanks();
        return _at < _text.size() &&
               (std::isdigit(static_cast<unsigned char>(_text[_at])) || _text[_at] == '-');
    }
    std::string number() {
        skipBlanks();
        const size_t start = _at;
        if (_text[_at] == '-') {
            ++_at;
        }
        while (_at < _text.size() && std::isdigit(static_cast<unsigned char>(_text[_at]))) {
            ++_at;
        }
        // Refuses a lone minus as well as an empty run. In "12abc" only 12 is taken, and the rest
        // fails later at the end-of-query check.
        if (_at == start || (_at == start + 1 && _text[start] == '-')) {
            reject("a number expected");
        }
        return _text.substr(start, _at - start);
    }

private:
    const std::string& _text;
    size_t _at = 0;
};

}  // namespace

WqlQuery parse_wql(const std::string& text) {
    Scanner in(text);
    WqlQuery query;
    in.expectKeyword("SELECT");
    // The star leaves columns empty. After a trailing comma, as in "SELECT a, FROM C", FROM is
    // taken as a column name and the query then fails at C.
    if (!in.punctuation('*')) {
        do {
            query.columns.push_back(in.name());
        } while (in.punctuation(','));
    }
    in.expectKeyword("FROM");
    query.className = in.name();
    if (in.keyword("WHERE")) {
        WqlQuery::Condition condition;
        condition.property = in.name();
        if (in.punctuation('=')) {
            condition.op = WqlQuery::Condition::Op::Equals;
        } else if (in.keyword("LIKE")) {
            condition.op = WqlQuery::Condition::Op::Like;
        } else {
            in.reject("\"=\" or \"LIKE\" expected");
        }
        // The order matters: a quoted text suits both operators, then LIKE with anything else is
        // refused, so the branches below serve = only.
        if (in.atQuote()) {
            condition.kind = WqlQuery::Condition::Kind::Text;
            condition.value = in.quoted();
        } else if (condition.op == WqlQuery::Condition::Op::Like) {
            in.reject("LIKE takes a text");
        } else if (in.keyword("TRUE")) {
            condition.kind = WqlQuery::Condition::Kind::Boolean;
            // Stored in capitals however the query spelled it, so readers of the condition can
            // compare one form.
            condition.value = "TRUE";
        } else if (in.keyword("FALSE")) {
            condition.kind = WqlQuery::Condition::Kind::Boolean;
            condition.value = "FALSE";
        } else if (in.atDigit()) {
            condition.kind = WqlQuery::Condition::Kind::Number;
            condition.value = in.number();
        } else {
            in.reject("a value expected");
        }
        query.where = condition;
    }
    // Anything after the single condition, such as AND, ends here as an invalid query.
    if (!in.atEnd()) {
        in.reject("the end of the query expected");
    }
    return query;
}

namespace {

// Matches the text from t against the pattern from p, both to their ends.
bool likeFrom(const std::string& text, size_t t, const std::string& pattern, size_t p) {
    while (p < pattern.size()) {
        const char c = pattern[p];
        if (c == '%') {
            // Tries each length for the run, the empty one first. The bound includes text.size()
            // so that % can match nothing at the end: "a%" accepts "a". For "abc" and "%c" the
            // tries from 0 and 1 fail and the one from 2 succeeds.
            for (size_t from = t; from <= text.size(); ++from) {
                if (likeFrom(text, from, pattern, p + 1)) {
                    return true;
                }
            }
            return false;
        }
        // What is left in the pattern needs one character each, and text[t] is read below.
        if (t == text.size()) {
            return false;
        }
        if (c == '[') {
            // The first ] closes the set, so "[]" matches no character and "[^]" matches any one.
            // Without a ] the bracket falls through and is compared as a plain character.
            const size_t close = pattern.find(']', p + 1);
            if (close != std::string::npos) {
                size_t i = p + 1;
                const bool negated = i < close && pattern[i] == '^';
                i += negated ? 1 : 0;
                bool found = false;
                const char ch = lower(text[t]);
                for (; i < close; ++i) {
                    // A range needs its upper end before the bracket, so "[a-]" means a or a
                    // hyphen. The extra step of 2 and the loop's own step pass all three
                    // characters.
                    if (i + 2 < close && pattern[i + 1] == '-') {
                        found = found || (ch >= lower(pattern[i]) && ch <= lower(pattern[i + 2]));
                        i += 2;
                    } else {
                        found = found || ch == lower(pattern[i]);
                    }
                }
                // Fails when a plain set lacks the character or a negated one has it.
                if (found == negated) {
                    return false;
                }
                ++t;
                p = close + 1;
                continue;
            }
        }
        if (c != '_' && lower(c) != lower(text[t])) {
            return false;
        }
        ++t;
        ++p;
    }
    // The pattern is used up, so text left over means no match: "b" does not match "abc", "%b%"
    // does.
    return t == text.size();
}

}  // namespace

bool wql_like(const std::string& text, const std::string& pattern) {
    return likeFrom(text, 0, pattern, 0);
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
