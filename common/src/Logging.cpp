/*
 * Builds the process-wide log output on Poco's root logger and turns wide text into UTF-8 for log
 * statements. A set-up that is not off wraps its target in a pattern formatter, joins it to the
 * channel already on the root, then sets the root's level, which the outputs share. While the root
 * has no channel, its first use through rootLogger puts the level at 0, so statements are turned
 * away until a level is set.
 */
#include "Logging.hpp"

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SplitterChannel.h>

#include "LogFileChannel.hpp"

namespace zelvor {
namespace common {

const char* const kLogPattern = "[%Y-%m-%d %H:%M:%S] [%I] [%p] [%s] %t";

namespace {

// Takes over the caller's reference to target: the AutoPtr adopts the raw pointer without raising
// its count, and the formatting channel keeps a reference of its own.
void attachChannel(_LoggingLevel level, Poco::Channel* target) {
    Poco::AutoPtr<Poco::Channel> base(target);
    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter);
    formatter->setProperty("pattern", kLogPattern);
    Poco::AutoPtr<Poco::FormattingChannel> formatting(
        new Poco::FormattingChannel(formatter, base));

    Poco::Logger& root = rootLogger();
    Poco::Channel::Ptr existing = root.getChannel();
    if (!existing.isNull()) {
        // A third set-up nests: its splitter holds the earlier splitter and the new channel, so
        // earlier outputs go on getting lines.
        Poco::AutoPtr<Poco::SplitterChannel> splitter(new Poco::SplitterChannel);
        splitter->addChannel(existing);
        splitter->addChannel(formatting);
        root.setChannel(splitter);
    } else {
        root.setChannel(formatting);
    }
    setup_logging_level(level);
}

}  // namespace

namespace {

// Nothing is logged until a set-up attaches a channel, so until then the
// logger admits no statement: none is formatted only to be dropped.
Poco::Logger& quietRootLogger() {
    Poco::Logger& root = Poco::Logger::root();
    if (root.getChannel().isNull()) {
        root.setLevel(0);
    }
    return root;
}

}  // namespace

Poco::Logger& rootLogger() {
    // The static runs quietRootLogger once, at the first call, so a level set later is not put
    // back to 0.
    static Poco::Logger& root = quietRootLogger();
    return root;
}

void setup_stderr_logging(_LoggingLevel level) {
    if (level == LOGGING_OFF) {
        return;
    }
    attachChannel(level, new Poco::ConsoleChannel);
}

void setup_file_logging(_LoggingLevel level, const std::string& path) {
    if (level == LOGGING_OFF) {
        return;
    }
    // Not Poco's file channel, which would open a link put in the file's place.
    attachChannel(level, new LogFileChannel(path));
}

void setup_logging_level(_LoggingLevel level) {
    int priority = 0;
    switch (level) {
        case LOGGING_ERROR: priority = Poco::Message::PRIO_ERROR; break;
        case LOGGING_WARN: priority = Poco::Message::PRIO_WARNING; break;
        case LOGGING_INFO: priority = Poco::Message::PRIO_INFORMATION; break;
        case LOGGING_DEBUG: priority = Poco::Message::PRIO_DEBUG; break;
        case LOGGING_TRACE: priority = Poco::Message::PRIO_TRACE; break;
        // LOGGING_OFF and values outside the cases keep the current level; off does not silence a
        // logger already set up.
        default: return;
    }
    rootLogger().setLevel(priority);
}

bool logging_level_from_word(const std::string& word, _LoggingLevel& level) {
    static const struct {
        const char* word;
        _LoggingLevel level;
    } kWords[] = {{"trace", LOGGING_TRACE}, {"debug", LOGGING_DEBUG}, {"info", LOGGING_INFO},
                  {"warn", LOGGING_WARN},   {"error", LOGGING_ERROR}};
    for (const auto& entry : kWords) {
        // The match is case-sensitive, and level is written only on a hit, so the caller's value
        // survives an unknown word.
        if (word == entry.word) {
            level = entry.level;
            return true;
        }
    }
    return false;
}

PocoLogStreamWrapper::PocoLogStreamWrapper(Poco::Logger& logger)
    : Poco::LogStream(logger, Poco::Message::PRIO_INFORMATION) {}

PocoLogStreamWrapper::~PocoLogStreamWrapper() {
    // The line end makes Poco's stream send the text gathered so far. An exception leaving a
    // destructor would end the process, hence the catch.
    try {
        *this << std::endl;
    } catch (...) {
        // A log statement never fails its caller.
    }
}

namespace {

// Expects a code point up to 0x10FFFF. For example 0x20AC takes the three-byte branch and gives E2
// 82 AC.
void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string wstring_log_msg(const wchar_t* text) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        unsigned long cp = static_cast<unsigned long>(*p);
        // With a 16-bit wchar_t two surrogates make one character: D83D and DE00 give 0x10000 +
        // 0xF400 + 0x200 = 0x1F600. Reading p[1] stays in bounds, as at worst it is the
        // terminating zero.
        if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned long low = static_cast<unsigned long>(p[1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                ++p;
            }
            continue;  // a lone high surrogate cannot be converted
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            continue;  // not a character: skipped
        }
        appendUtf8(out, cp);
    }
    return out;
}

// c_str() ends the text at its first zero, so whatever follows an embedded zero is dropped.
std::string wstring_log_msg(const std::wstring& text) { return wstring_log_msg(text.c_str()); }

}  // namespace common
}  // namespace zelvor
