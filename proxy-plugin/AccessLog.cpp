/*
 * Collects one request's id, times, text and status and writes them as a request line and a reply
 * line that share the id. Both writers do nothing when logging is off or the request text is
 * empty. Call start and end before the writer that uses their time.
 */
#include "AccessLog.hpp"

#include <Poco/Exception.h>
#include <Poco/UUIDGenerator.h>
#include <sys/stat.h>

#include <cstdio>

namespace zelvor {
namespace quillon {

namespace {

std::string makeRequestId() {
    try {
        return Poco::UUIDGenerator::defaultGenerator().create().toString();
    } catch (const Poco::Exception&) {
        // The time-based id needs a network hardware address and throws without one.
        return Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    }
}

}  // namespace

std::string nowMicroseconds() {
    return std::to_string(Poco::Timestamp().epochMicroseconds());
}

AccessLog::AccessLog(bool enabled, std::string path)
    : _enabled(enabled), _path(std::move(path)), _requestId(makeRequestId()) {}

std::string AccessLog::withStatus(const std::string& prefix, const Poco::Timestamp& time) const {
    std::string record =
        prefix + _requestId + " " + std::to_string(time.epochMicroseconds()) + " " + _requestText;
    if (_status != -1) {
        record += " " + std::to_string(_status);
    }
    return record;
}

void AccessLog::writeRequestRecord() {
    if (!_enabled || _requestText.empty()) {
        return;
    }
    struct stat existing;
    // A file that cannot be examined counts as small, and appending creates it if absent.
    const bool tooLarge = ::stat(_path.c_str(), &existing) == 0 && existing.st_size > kRollOverSize;
    append(withStatus(">> ", _start) + "\r\n", tooLarge);
}

void AccessLog::writeReplyRecord() {
    if (!_enabled || _requestText.empty()) {
        return;
    }
    // Microseconds are cut to whole milliseconds: 1999 gives "1ms".
    append(withStatus("<< ", _end) + " " + std::to_string((_end - _start) / 1000) + "ms\r\n",
           false);
}

void AccessLog::append(const std::string& record, bool startAfresh) {
    std::FILE* file = std::fopen(_path.c_str(), startAfresh ? "wb" : "ab");
    if (file == nullptr) {
        // The record is dropped silently, so a failed log does not stop the caller.
        return;
    }
    std::fwrite(record.data(), 1, record.size(), file);
    std::fclose(file);
}

}  // namespace quillon
}  // namespace zelvor
