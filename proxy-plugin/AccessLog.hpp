#pragma once

#include <Poco/Timestamp.h>

#include <string>

namespace zelvor {
namespace quillon {

// The one access-log record of a run: request id, times, request text and
// reply status. Records go to "access.log" only when writeAccessLog is on and
// the request line has been read.
class AccessLog {
public:
    explicit AccessLog(bool enabled, std::string path = "access.log");

    const std::string& requestId() const { return _requestId; }
    void start() { _start.update(); }
    void end() { _end.update(); }
    void setRequestText(const std::string& text) { _requestText = text; }
    void setStatus(int status) { _status = status; }

    // ">> id start request-text[ status]\r\n"; starts the file afresh when it
    // has grown past 1 MiB.
    void writeRequestRecord();
    // "<< id end request-text[ status] elapsedms\r\n", always appended.
    void writeReplyRecord();

    static const long long kRollOverSize = 1048576;

private:
    std::string withStatus(const std::string& prefix, const Poco::Timestamp& time) const;
    void append(const std::string& record, bool startAfresh);

    bool _enabled;
    std::string _path;
    std::string _requestId;
    Poco::Timestamp _start;
    Poco::Timestamp _end;
    std::string _requestText;
    int _status = -1;
};

// Microseconds since 1970-01-01 UTC, in decimal.
std::string nowMicroseconds();

}  // namespace quillon
}  // namespace zelvor
