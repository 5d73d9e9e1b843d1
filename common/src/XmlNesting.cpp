#include "XmlNesting.hpp"

#include <Poco/MemoryStream.h>
#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstring>

#include "Exception.hpp"
#include "WholeFile.hpp"

namespace zelvor {
namespace common {

namespace {

// Walks the text as the tree's XML reader parses it (the same character
// classes, the same skipping of declarations, comments, CDATA, document
// types and other "<!" markup, and attribute values only in quotes after
// "="), counting the elements it would open. Where the reader would fail
// the walk ends: the reader goes no deeper than that point.
class ReaderWalk {
public:
    ReaderWalk(const std::string& text, std::size_t maxDepth)
        : _text(text.c_str()),
          _size(std::min(text.size(), std::strlen(text.c_str()))),
          _maxDepth(maxDepth) {}

    void run() {
        if (startsWith("\xEF\xBB\xBF")) {
            _at += 3;
        }
        std::size_t depth = 0;
        while (true) {
            if (depth == 0) {
                skipWhile(isBlank);
                if (at() != '<') {
                    return;  // the end, or text outside the root: the reader stops
                }
                ++_at;
            } else {
                while (at() != '<') {  // element content up to the next markup
                    if (at() == 0) {
                        return;
                    }
                    ++_at;
                }
                ++_at;
                if (at() == '/') {
                    ++_at;
                    skipWhile(isNameChar);
                    skipWhile(isBlank);
                    if (at() != '>') {
                        return;
                    }
                    ++_at;
                    --depth;
                    continue;
                }
            }
            switch (node()) {
                case Node::Opened:
                    if (++depth > _maxDepth) {
                        throw Exception("XML elements nested deeper than " +
                                        std::to_string(_maxDepth) + " levels");
                    }
                    break;
                case Node::Complete:
                    break;
                case Node::Malformed:
                    return;
            }
        }
    }

private:
    enum class Node { Opened, Complete, Malformed };

    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    // Element names: anything but blanks, '/', '>', '?' (and the end).
    static bool isNameChar(char c) { return c != 0 && !isBlank(c) && !std::strchr("/>?", c); }
    // Attribute names: besides those, neither '<', '=' nor '!'.
    static bool isAttributeNameChar(char c) { return isNameChar(c) && !std::strchr("<=!", c); }

    char at(std::size_t ahead = 0) const { return _at + ahead < _size ? _text[_at + ahead] : 0; }
    bool startsWith(const char* prefix) const {
        const std::size_t length = std::strlen(prefix);
        return _at + length <= _size && std::memcmp(_text + _at, prefix, length) == 0;
    }
    void skipWhile(bool (*test)(char)) {
        while (test(at())) {
            ++_at;
        }
    }
    // Moves past the next `end`; false when there is none.
    bool pastNext(const char* end) {
        const char* found = std::strstr(_text + _at, end);
        if (!found || static_cast<std::size_t>(found - _text) >= _size) {
            return false;
        }
        _at = static_cast<std::size_t>(found - _text) + std::strlen(end);
        return true;
    }

    // The markup after a '<' that is not a closing tag.
    Node node() {
        if (at() == '?') {  // the declaration or a processing instruction
            ++_at;
            return pastNext("?>") ? Node::Complete : Node::Malformed;
        }
        if (at() == '!') {
            if (startsWith("!--")) {
                _at += 3;
                return pastNext("-->") ? Node::Complete : Node::Malformed;
            }
            if (startsWith("![CDATA[")) {
                _at += 8;
                return pastNext("]]>") ? Node::Complete : Node::Malformed;
            }
            if (startsWith("!DOCTYPE") && isBlank(at(8))) {
                _at += 9;
                return doctype();
            }
            return pastNext(">") ? Node::Complete : Node::Malformed;
        }
        return element();
    }

    Node doctype() {
        while (at() != '>') {
            if (at() == 0) {
                return Node::Malformed;
            }
            if (at() == '[') {
                ++_at;
                for (int brackets = 1; brackets > 0; ++_at) {
                    if (at() == 0) {
                        return Node::Malformed;
                    }
                    brackets += at() == '[' ? 1 : at() == ']' ? -1 : 0;
                }
            } else {
                ++_at;
            }
        }
        ++_at;
        return Node::Complete;
    }

    Node element() {
        const std::size_t name = _at;
        skipWhile(isNameChar);
        if (_at == name) {
            return Node::Malformed;
        }
        skipWhile(isBlank);
        while (isAttributeNameChar(at())) {
            skipWhile(isAttributeNameChar);
            skipWhile(isBlank);
            if (at() != '=') {
                return Node::Malformed;
            }
            ++_at;
            skipWhile(isBlank);
            const char quote = at();
            if (quote != '"' && quote != '\'') {
                return Node::Malformed;
            }
            ++_at;
            while (at() != quote) {
                if (at() == 0) {
                    return Node::Malformed;
                }
                ++_at;
            }
            ++_at;
            skipWhile(isBlank);
        }
        if (at() == '>') {
            ++_at;
            return Node::Opened;
        }
        if (at() == '/' && at(1) == '>') {
            _at += 2;
            return Node::Complete;
        }
        return Node::Malformed;
    }

    const char* const _text;
    const std::size_t _size;  // up to the first NUL, where the reader's text ends
    const std::size_t _maxDepth;
    std::size_t _at = 0;
};

}  // namespace

namespace {

bool holdsNul(const boost::property_tree::ptree& tree) {
    if (tree.data().find('\0') != std::string::npos) {
        return true;
    }
    for (const auto& child : tree) {
        if (holdsNul(child.second)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void checkXmlNesting(const std::string& text, std::size_t maxDepth) {
    ReaderWalk(text, maxDepth).run();
}

void read_shallow_xml_file(const std::string& path, boost::property_tree::ptree& tree) {
    namespace pt = boost::property_tree;
    // Read whole and parsed in place: result files hold megabytes, and every
    // copy of them costs.
    std::string text;
    switch (read_whole_file(path, text)) {
        case WholeFileRead::CannotOpen:
            throw pt::xml_parser_error("cannot open file", path, 0);
        case WholeFileRead::ReadError:
            throw pt::xml_parser_error("read error", path, 0);
        case WholeFileRead::Done:
            break;
    }
    checkXmlNesting(text);
    Poco::MemoryInputStream shallow(text.data(), text.size());
    pt::read_xml(shallow, tree);
    // The reader turns "&#;" and "&#0;" into a NUL byte, a character XML
    // cannot hold: such a text could never be written back readable.
    if (holdsNul(tree)) {
        throw pt::xml_parser_error("character reference to NUL", path, 0);
    }
}

}  // namespace common
}  // namespace zelvor
