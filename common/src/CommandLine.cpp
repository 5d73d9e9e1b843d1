/*
 * Turns an argument list into option values and a log level, reporting parser errors as
 * UsageException so that callers have one type to catch.
 */
#include "CommandLine.hpp"

#include "CommandLineExceptions.hpp"

namespace po = boost::program_options;

namespace zelvor {
namespace common {

po::variables_map read_options(const std::vector<std::string>& arguments,
                               const po::options_description& options) {
    po::variables_map values;
    try {
        // A positional description that allows no words makes the parser throw on a bare word;
        // without any description the word would be silently skipped.
        const po::positional_options_description noPositionals;
        po::store(
            po::command_line_parser(arguments).options(options).positional(noPositionals).run(),
            values);
        po::notify(values);
    } catch (const po::error& e) {
        throw UsageException(e.what());
    }
    return values;
}

po::variables_map read_options(int argc, char* argv[], const po::options_description& options) {
    // With argc 0 the range from argv + 1 to argv + argc would run backwards, hence the empty
    // list.
    return read_options(
        argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>(),
        options);
}

_LoggingLevel logging_level_option(const po::variables_map& values) {
    _LoggingLevel level = LOGGING_OFF;
    if (values.count("loglevel")) {
        const std::string word = values["loglevel"].as<std::string>();
        if (!logging_level_from_word(word, level)) {
            throw UsageException("Unknown log level: " + word);
        }
    }
    return level;
}

}  // namespace common
}  // namespace zelvor
