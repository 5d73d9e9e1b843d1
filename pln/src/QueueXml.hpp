#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace zelvor {
namespace pln {

// The XML form shared by job and result files.

// A queue file's text as the queue's files are written (declaration, line
// feed, then the root element without indentation or line breaks; an empty
// value as "<name/>"), built element by element: a result carries a listing
// tool's whole output, which a property tree would copy several times over.
class QueueFileText {
public:
    // `root` is the root element's name; `expectedBytes`, when known, the
    // size of the values to come.
    explicit QueueFileText(std::string root, std::size_t expectedBytes = 0);

    // A value, with the XML entities a tree writer would use.
    QueueFileText& add(const std::string& name, const std::string& value);
    QueueFileText& add(const std::string& name, long long value);
    // Bytes as base64, which needs no entities.
    QueueFileText& addBase64(const std::string& name, const std::string& bytes);
    // The same for the bytes the writer puts on the stream it is given,
    // encoded as they come.
    QueueFileText& addBase64(const std::string& name,
                             const std::function<void(std::ostream&)>& writeBytes);

    // Replaces the file at the path as a whole with the text.
    void write(const std::string& path);

private:
    void open(const std::string& name);
    void close(const std::string& name);

    const std::string _root;
    std::string _text;
};

// The values of a queue file in exactly the layout QueueFileText writes
// (declaration, root, then flat elements with values free of markup, entities
// and carriage returns), by name; empty when the text has any other layout,
// which the tree reader then handles. Results carry a tool's whole output,
// and a tree would copy it several times over.
typedef std::vector<std::pair<std::string, std::pair<std::size_t, std::size_t>>> WrittenFields;
WrittenFields read_written_layout(const std::string& text, const std::string& root);

// Parses the file (white space kept) and hands the tree to the reader. Any
// failure of either is logged at error priority as "Parsing Exception in
// <kind>: <path> Error: <text>" and thrown as zelvor::common::Exception
// "<invalidText><path>".
void read_queue_file(const std::string& path, const std::string& kind,
                     const std::string& invalidText,
                     const std::function<void(const boost::property_tree::ptree&)>& reader);

// Required fields. Numbers are decimal with optional white space around;
// text fields are base64.
uint32_t unsigned_field(const boost::property_tree::ptree& tree, const std::string& name);
int32_t signed_field(const boost::property_tree::ptree& tree, const std::string& name);
std::string base64_field(const boost::property_tree::ptree& tree, const std::string& name);

}  // namespace pln
}  // namespace zelvor
