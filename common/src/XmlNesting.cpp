#include "XmlNesting.hpp"

#include <Poco/MemoryStream.h>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstring>

#include "Exception.hpp"
#include "WholeFile.hpp"

namespace zelvor {
namespace common {

namespace {

bool startsWith(const std::string& text, std::size_t at, const char* prefix) {
    return text.compare(at, std::strlen(prefix), prefix) == 0;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Index just past the first `end` at or after `from`, or the text's size
// when there is none (the reader fails on such text at that point).
std::size_t pastNext(const std::string& text, std::size_t from, const char* end) {
    const std::size_t at = text.find(end, from);
    return at == std::string::npos ? text.size() : at + std::strlen(end);
}

// Skips a document type declaration starting after "<!DOCTYPE ", with its
// bracketed internal subset, as the reader does.
std::size_t pastDoctype(const std::string& text, std::size_t i) {
    while (i < text.size() && text[i] != '>') {
        if (text[i] == '[') {
            int brackets = 1;
            for (++i; i < text.size() && brackets > 0; ++i) {
                brackets += text[i] == '[' ? 1 : text[i] == ']' ? -1 : 0;
            }
        } else {
            ++i;
        }
    }
    return i < text.size() ? i + 1 : i;
}

// Scans a start tag from just after its '<' to just past its '>'; sets
// selfClosing for "/>". A '>' inside a quoted attribute value does not end it.
std::size_t pastStartTag(const std::string& text, std::size_t i, bool& selfClosing) {
    char previous = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = pastNext(text, i + 1, c == '"' ? "\"" : "'");
            previous = c;
            continue;
        }
        ++i;
        if (c == '>') {
            selfClosing = previous == '/';
            return i;
        }
        previous = c;
    }
    selfClosing = true;  // unfinished: the reader fails here without going deeper
    return i;
}

}  // namespace

void checkXmlNesting(const std::string& text, std::size_t maxDepth) {
    std::size_t depth = 0;
    std::size_t i = text.find('<');
    while (i < text.size()) {
        if (startsWith(text, i, "</")) {
            depth -= depth > 0 ? 1 : 0;
            i += 2;
        } else if (startsWith(text, i, "<?")) {
            i = pastNext(text, i + 2, "?>");
        } else if (startsWith(text, i, "<!--")) {
            i = pastNext(text, i + 4, "-->");
        } else if (startsWith(text, i, "<![CDATA[")) {
            i = pastNext(text, i + 9, "]]>");
        } else if (startsWith(text, i, "<!DOCTYPE") && i + 9 < text.size() &&
                   isBlank(text[i + 9])) {
            i = pastDoctype(text, i + 10);
        } else if (startsWith(text, i, "<!")) {
            i = pastNext(text, i + 2, ">");
        } else {
            bool selfClosing = false;
            i = pastStartTag(text, i + 1, selfClosing);
            if (!selfClosing && ++depth > maxDepth) {
                throw Exception("XML elements nested deeper than " + std::to_string(maxDepth) +
                                " levels");
            }
        }
        i = text.find('<', i);
    }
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
}

}  // namespace common
}  // namespace zelvor
