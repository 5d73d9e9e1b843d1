/*
 * Builds queue files as one flat XML string and reads them back in two ways. The writing side
 * appends elements to a single buffer whose root is opened at construction and closed by write,
 * which then replaces the file. For reading, read_written_layout scans text of exactly that form
 * and returns positions instead of copies, while read_queue_file parses any shallow XML into a
 * tree for a callback. The field functions fetch required values from such a tree.
 */
#include "QueueXml.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cctype>
#include <utility>

#include "Conversions.hpp"
#include "Encodings.hpp"
#include "Exception.hpp"
#include "Logging.hpp"
#include "QueueFiles.hpp"
#include "SlabPool.hpp"
#include "XmlNesting.hpp"

namespace pt = boost::property_tree;

namespace zelvor {
namespace pln {

namespace {

// The conversions accept a leading "+" and read an empty text as 0; a
// queue file's numbers are plain decimal only.
std::string numberText(const pt::ptree& tree, const std::string& name) {
    // An absent field throws here, which is what makes it required. Trimming comes before the
    // check, so " 42 " is read as 42, while " +5 " and a field of white space alone are refused.
    const std::string text = boost::algorithm::trim_copy(tree.get<std::string>(name));
    if (text.empty() || text[0] == '+') {
        throw common::Exception("Invalid number in " + name + ": " + text);
    }
    return text;
}

}  // namespace

QueueFileText::QueueFileText(std::string root, std::size_t expectedBytes) : _root(std::move(root)) {
    // Space is reserved before the first append because the advice applies to this very buffer;
    // text growing past the capacity would move to another one.
    _text.reserve(common::huge_page_capacity(expectedBytes + 256));
    common::advise_huge_pages(_text.data(), _text.capacity());
    _text += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<";
    _text += _root;
    _text += '>';
}

// Names go in unescaped, so they must be valid element names. Only ASCII letters, digits and
// underscores are sure to be read back by read_written_layout.
void QueueFileText::open(const std::string& name) {
    _text += '<';
    _text += name;
    _text += '>';
}

void QueueFileText::close(const std::string& name) {
    _text += "</";
    _text += name;
    _text += '>';
}

QueueFileText& QueueFileText::add(const std::string& name, const std::string& value) {
    if (value.empty()) {
        _text += '<' + name + "/>";
        return *this;
    }
    open(name);
    // Markup characters become entities, so "a<b" is stored as "a&lt;b" and cannot end the element
    // early. Such a value makes read_written_layout return nothing, since it stops at the
    // ampersand.
    _text += pt::xml_parser::encode_char_entities(value);
    close(name);
    return *this;
}

QueueFileText& QueueFileText::add(const std::string& name, long long value) {
    return add(name, std::to_string(value));
}

QueueFileText& QueueFileText::addBase64(const std::string& name, const std::string& bytes) {
    if (bytes.empty()) {
        return add(name, std::string());
    }
    open(name);
    common::base64_append(_text, bytes);
    close(name);
    return *this;
}

namespace {

// The stream's bytes straight into the text, as base64.
class Base64Sink {
public:
    typedef char char_type;
    typedef boost::iostreams::sink_tag category;

    explicit Base64Sink(common::Base64Appender& appender) : _appender(&appender) {}
    std::streamsize write(const char* bytes, std::streamsize size) {
        _appender->append(bytes, static_cast<std::size_t>(size));
        return size;
    }

private:
    // A pointer, because the stream keeps its own copy of the sink and each copy must feed the
    // same appender.
    common::Base64Appender* _appender;
};

}  // namespace

QueueFileText& QueueFileText::addBase64(const std::string& name,
                                        const std::function<void(std::ostream&)>& writeBytes) {
    // Kept so that the opening tag can be taken back if the writer turns out to produce no bytes.
    const std::size_t before = _text.size();
    open(name);
    const std::size_t valueStart = _text.size();
    common::Base64Appender appender(_text);
    {
        // The stream buffers its output, so it is flushed, checked and destroyed before the
        // appender finishes; otherwise late bytes could miss the encoding.
        boost::iostreams::stream<Base64Sink> out(appender);
        writeBytes(out);
        out.flush();
        if (!out) {
            throw common::Exception("Failed to write " + name);
        }
    }
    appender.finish();
    // Whether there were bytes is known only now. With none, the text is cut back and the short
    // form written, so both overloads give the same result.
    if (_text.size() == valueStart) {
        _text.resize(before);
        return add(name, std::string());
    }
    close(name);
    return *this;
}

// Call this once and last: each call adds a closing root tag, and elements added afterwards would
// lie outside the root.
void QueueFileText::write(const std::string& path) {
    close(_root);
    replace_file_atomically(path, _text);
}

// Each entry holds a name with the offset and length of its value in the text, in file order,
// duplicates included. With root "r" the first element starts at offset 42, so "<a>xy</a><b/>"
// gives a at (45, 2) and b at (53, 0). A root without elements gives an empty list too, just like
// a refused layout.
WrittenFields read_written_layout(const std::string& text, const std::string& root) {
    static const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    const std::string open = kDeclaration + "<" + root + ">";
    const std::string close = "</" + root + ">";
    if (text.compare(0, open.size(), open) != 0 || text.size() < open.size() + close.size() ||
        text.compare(text.size() - close.size(), close.size(), close) != 0) {
        return {};
    }
    const std::size_t end = text.size() - close.size();
    WrittenFields fields;
    std::size_t at = open.size();
    while (at < end) {
        if (text[at] != '<') {
            return {};
        }
        std::size_t nameEnd = at + 1;
        // The cast matters: isalnum is undefined for the negative values a plain char can have.
        while (nameEnd < end &&
               (std::isalnum(static_cast<unsigned char>(text[nameEnd])) || text[nameEnd] == '_')) {
            ++nameEnd;
        }
        const std::string name = text.substr(at + 1, nameEnd - at - 1);
        if (name.empty()) {
            return {};
        }
        if (text.compare(nameEnd, 2, "/>") == 0) {
            fields.emplace_back(name, std::make_pair(nameEnd, std::size_t(0)));
            at = nameEnd + 2;
            continue;
        }
        if (nameEnd >= end || text[nameEnd] != '>') {
            return {};
        }
        const std::size_t valueStart = nameEnd + 1;
        // The value must run straight to its own closing tag. A nested element, an entity or a
        // carriage return stops the search earlier, and the whole text is then refused.
        const std::size_t valueEnd = text.find_first_of("<&\r", valueStart);
        const std::string closing = "</" + name + ">";
        if (valueEnd == std::string::npos || valueEnd >= end ||
            text.compare(valueEnd, closing.size(), closing) != 0) {
            return {};
        }
        fields.emplace_back(name, std::make_pair(valueStart, valueEnd - valueStart));
        at = valueEnd + closing.size();
    }
    return fields;
}

void read_queue_file(const std::string& path, const std::string& kind,
                     const std::string& invalidText,
                     const std::function<void(const pt::ptree&)>& reader) {
    LOG_DEBUG("Pulling in job data from XML: " << path);
    try {
        // Refused before the recursive reader sees it when it nests deeper
        // than any queue file does.
        pt::ptree tree;
        common::read_shallow_xml_file(path, tree);
        // Called inside the try block, so a missing or malformed field is reported just like
        // broken XML. The tree dies on return, so the reader must copy what it needs.
        reader(tree);
    } catch (const std::exception& e) {
        LOG_ERROR("Parsing Exception in " << kind << ": " << path << " Error: " << e.what());
        throw common::Exception(invalidText + path);
    }
}

uint32_t unsigned_field(const pt::ptree& tree, const std::string& name) {
    return common::string_to_uint(numberText(tree, name));
}

int32_t signed_field(const pt::ptree& tree, const std::string& name) {
    return common::string_to_int(numberText(tree, name));
}

// Nothing is trimmed here. An absent element throws, while an empty one passes an empty text to
// the decoder.
std::string base64_field(const pt::ptree& tree, const std::string& name) {
    return common::base64_decode(tree.get<std::string>(name));
}

}  // namespace pln
}  // namespace zelvor
