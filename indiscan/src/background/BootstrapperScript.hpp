#pragma once

#include <boost/shared_ptr.hpp>
#include <ostream>
#include <string>

#include "Containers.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// The script template of background jobs, filled with the texts of one
// question. The template is read line by line (split at line feeds; a
// carriage return stays in its line) and every line is written back ending
// in one line feed.
//
// Placeholders are replaced in one left-to-right pass over each line, and
// text that has been put in is never searched again, so a value that happens
// to hold a placeholder stays as it is. Where two placeholders start at the
// same place the longer one is taken; empty placeholders are ignored.
class BootstrapperScript {
public:
    typedef boost::shared_ptr<BootstrapperScript> Ptr;
    // Placeholder text to the text that replaces it.
    typedef common::Dictionary<std::string, std::string> Replacements;

    explicit BootstrapperScript(const std::string& path);

    // Throws common::Exception "No such bootstrapper script : <path>" when the
    // template does not exist.
    void replace(const Replacements::Ptr& replacements, std::ostream& out) const;
    // The same, into a file at the path (created or truncated).
    void replace(const Replacements::Ptr& replacements, const std::string& path) const;

    const std::string& path() const { return _path; }

    // Whether the text may be put into a script: the agent percent-encodes
    // its texts, so a well-formed question holds only letters, digits, blanks
    // and the marks % + / = . _ ~ : - and nothing a shell would act on.
    static bool isPlainText(const std::string& text);

private:
    std::string _path;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
