/*
 * Implements the two outputs of a run, which treat failure in opposite ways: Diagnostics ignores a
 * failed write, while ReplyStream throws ClientStreamError. Diagnostic text passes through raw(),
 * which chooses between debug log and standard error at each call. A ReplyStream needs
 * useStandardOutput() or a successful openFile() before its first non-empty write, because its
 * stream starts out null. The destructors close only files opened here, not the standard streams.
 */
#include "QuillonStreams.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "HTTPException.hpp"
#include "QuillonPlatform.hpp"

namespace zelvor {
namespace quillon {

Diagnostics::~Diagnostics() {
    if (_log != nullptr) {
        std::fclose(_log);
    }
}

bool Diagnostics::openDebugLog(const std::string& path, int rollOverSize) {
    struct stat existing;
    // A file of exactly the limit is still appended to: with 100, a 100-byte log is kept and a
    // 101-byte one emptied. A missing file fails stat and is simply created.
    const bool tooLarge = ::stat(path.c_str(), &existing) == 0 &&
                          static_cast<long long>(existing.st_size) > rollOverSize;
    std::FILE* log = platform::openOwnerOnly(path, /*empty=*/tooLarge);
    if (log == nullptr) {
        return false;
    }
    // Line by line, so the log is complete up to the last line whatever ends the run.
    std::setvbuf(log, nullptr, _IOLBF, BUFSIZ);
    // The old log is closed only once the new one is open, so a failure leaves the former output
    // in use.
    if (_log != nullptr) {
        std::fclose(_log);
    }
    _log = log;
    return true;
}

void Diagnostics::line(const std::string& text) {
    raw(text.data(), text.size());
    raw("\n", 1);
}

void Diagnostics::raw(const char* data, std::size_t size) {
    std::FILE* out = _log != nullptr ? _log : stderr;
    std::fwrite(data, 1, size, out);
}

ReplyStream::~ReplyStream() {
    if (_ownsFile) {
        std::fclose(_out);
    }
}

void ReplyStream::useStandardOutput() {
    platform::setBinaryMode(stdout);
    // setvbuf has to come before the first output on the stream.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    _out = stdout;
}

bool ReplyStream::openFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // Unbuffered like standard output, so a reader sees each block as it comes.
    std::setvbuf(file, nullptr, _IONBF, 0);
    _out = file;
    _ownsFile = true;
    return true;
}

void ReplyStream::write(const char* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    const std::size_t written = std::fwrite(data, 1, size, _out);
    // Even a partial write counts as started, so this is set before the failure is thrown.
    if (written > 0) {
        _started = true;
    }
    if (written != size) {
        throw ClientStreamError(std::string("Error writing the reply.  Exception: ") +
                                std::strerror(errno));
    }
}

}  // namespace quillon
}  // namespace zelvor
