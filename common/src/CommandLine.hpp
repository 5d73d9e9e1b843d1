#pragma once

#include <boost/program_options.hpp>
#include <string>
#include <vector>

#include "Logging.hpp"

namespace zelvor {
namespace common {

// What the programs that take options only (no positional words) share.

// Reads the options; any error of the command line is a UsageException with
// the parser's text.
boost::program_options::variables_map read_options(
    const std::vector<std::string>& arguments,
    const boost::program_options::options_description& options);

// The same for a program's own command line (its name in argv[0] left out).
boost::program_options::variables_map read_options(
    int argc, char* argv[], const boost::program_options::options_description& options);

// The level named by the "loglevel" option, LOGGING_OFF without one; a word
// that names no level is a UsageException "Unknown log level: <word>".
_LoggingLevel logging_level_option(const boost::program_options::variables_map& values);

}  // namespace common
}  // namespace zelvor
