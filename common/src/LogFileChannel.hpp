#pragma once

#include <Poco/Channel.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace zelvor {
namespace common {

// A log file: each message appended as one line. The file is opened when
// the first message comes (a message that cannot be written is lost, and
// the next one tries again), created when missing, and never opened through
// a link: a link put in its place cannot send the log, or its writes, to
// another file.
class LogFileChannel : public Poco::Channel {
public:
    explicit LogFileChannel(const std::string& path);

    void log(const Poco::Message& message) override;
    void close() override;

protected:
    ~LogFileChannel() override;

private:
    const std::string _path;
    std::FILE* _file;
    std::mutex _mutex;
};

// The log file opened for appending: a regular file, created (0666 less the
// umask) when missing, never through a link. Null when it cannot be.
std::FILE* open_log_file(const std::string& path);

}  // namespace common
}  // namespace zelvor
