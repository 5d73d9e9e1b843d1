#include "LogFileChannel.hpp"

#include <Poco/Message.h>

namespace zelvor {
namespace common {

LogFileChannel::LogFileChannel(const std::string& path) : _path(path), _file(nullptr) {}

LogFileChannel::~LogFileChannel() {
    close();
}

void LogFileChannel::log(const Poco::Message& message) {
    const std::lock_guard<std::mutex> hold(_mutex);
    if (_file == nullptr) {
        _file = open_log_file(_path);
        if (_file == nullptr) {
            return;
        }
    }
    // Not flushed message by message: the file is flushed when it is closed.
    const std::string& text = message.getText();
    std::fwrite(text.data(), 1, text.size(), _file);
    std::fputc('\n', _file);
}

void LogFileChannel::close() {
    const std::lock_guard<std::mutex> hold(_mutex);
    if (_file != nullptr) {
        std::fclose(_file);
        _file = nullptr;
    }
}

}  // namespace common
}  // namespace zelvor
