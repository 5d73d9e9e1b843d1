#pragma once

#include <Poco/LogStream.h>
#include <Poco/Logger.h>

#include <string>

namespace zelvor {
namespace common {

// Logging levels passed between the option and feature parsers and the set-up
// functions. 1 is not used.
enum _LoggingLevel {
    LOGGING_OFF = 0,
    LOGGING_ERROR = 2,
    LOGGING_WARN = 3,
    LOGGING_INFO = 4,
    LOGGING_DEBUG = 5,
    LOGGING_TRACE = 6,
};

// Pattern of every channel the programs attach.
extern const char* const kLogPattern;

void setup_stderr_logging(_LoggingLevel level);
void setup_file_logging(_LoggingLevel level, const std::string& path);
void setup_logging_level(_LoggingLevel level);

// Maps "error", "warn", "info", "debug", "trace" to their levels; false for
// any other word (the callers decide how to report it).
bool logging_level_from_word(const std::string& word, _LoggingLevel& level);

// The root logger, looked up once (log statements test it first).
Poco::Logger& rootLogger();

// One log statement: the text written to it is emitted as one message at the
// selected priority when the object is destroyed.
class PocoLogStreamWrapper : public Poco::LogStream {
public:
    explicit PocoLogStreamWrapper(Poco::Logger& logger);
    virtual ~PocoLogStreamWrapper();
};

std::string wstring_log_msg(const wchar_t* text);
std::string wstring_log_msg(const std::wstring& text);

}  // namespace common
}  // namespace zelvor

// Log statements: the level is tested first, so disabled statements cost one
// comparison and format nothing.
#define ZELVOR_LOG(prio, pieces)                                             \
    do {                                                                     \
        Poco::Logger& zelvorLogger_ = ::zelvor::common::rootLogger();        \
        if (zelvorLogger_.prio()) {                                          \
            ::zelvor::common::PocoLogStreamWrapper zelvorStream_(zelvorLogger_); \
            zelvorStream_.prio() << pieces;                                  \
        }                                                                    \
    } while (0)

#define LOG_ERROR(pieces) ZELVOR_LOG(error, pieces)
#define LOG_WARN(pieces) ZELVOR_LOG(warning, pieces)
#define LOG_INFO(pieces) ZELVOR_LOG(information, pieces)
#define LOG_DEBUG(pieces) ZELVOR_LOG(debug, pieces)
#define LOG_TRACE(pieces) ZELVOR_LOG(trace, pieces)
