#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <functional>
#include <string>

namespace zelvor {
namespace pln {

// The XML form shared by job and result files.

// Writes the tree as the queue's files are written (declaration, line feed,
// then the root element without indentation or line breaks), replacing the
// file at the path as a whole.
void write_queue_file(const std::string& path, const boost::property_tree::ptree& tree);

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
