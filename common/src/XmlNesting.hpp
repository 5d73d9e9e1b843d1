#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstddef>
#include <string>

namespace zelvor {
namespace common {

// Deeper than any XML file of ours (they are two or three levels deep), yet
// far from what exhausts the stack of the recursive XML reader.
const std::size_t kXmlNestingLimit = 16;

// Refuses XML whose elements nest deeper than maxDepth, before a recursive
// reader sees it: throws zelvor::common::Exception "XML elements nested
// deeper than <maxDepth> levels". The text is walked as the tree's XML
// reader parses it (names, quoted attribute values after "=", comments,
// CDATA, declarations, document types), so nothing the reader takes for an
// element is missed; where the reader would fail the walk ends. Whether the
// text is well formed stays the reader's concern.
void checkXmlNesting(const std::string& text, std::size_t maxDepth = kXmlNestingLimit);

// Reads the XML file at the path into the tree (the reader's default flags:
// texts kept exactly), refusing it with checkXmlNesting first, and refusing
// a character reference to NUL. Throws a std::exception on any failure.
void read_shallow_xml_file(const std::string& path, boost::property_tree::ptree& tree);

}  // namespace common
}  // namespace zelvor
