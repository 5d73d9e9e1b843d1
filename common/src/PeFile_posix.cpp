/*
 * Reads a file with pread at a position kept in the object. open_pe_file hands its descriptor to a
 * PosixPeFile, which closes it when destroyed. A failed seek, read or size stores an error code
 * that later successes do not clear, so fail() belongs right after the call that failed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "Exception.hpp"
#include "PeFile.hpp"

namespace zelvor {
namespace common {

namespace {

// Reads at a position of its own, so a seek never moves the descriptor.
class PosixPeFile : public PeFile {
public:
    explicit PosixPeFile(int fd) : _fd(fd) {}
    ~PosixPeFile() override { ::close(_fd); }
    // A copy would close the same descriptor a second time.
    PosixPeFile(const PosixPeFile&) = delete;
    PosixPeFile& operator=(const PosixPeFile&) = delete;

    bool seek(std::uint64_t offset) override {
        // pread takes a signed off_t, and a larger offset could turn negative in the cast, so it
        // is refused here.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            _error = EINVAL;
            return false;
        }
        _position = offset;
        return true;
    }

    bool read(void* buffer, std::size_t size, std::size_t& got) override {
        got = 0;
        // pread may give fewer bytes than asked, so the loop goes on until 0 marks the end. If 100
        // are asked and 60, then 0, come back, got is 60 and the result is still true.
        while (got < size) {
            const ssize_t n = ::pread(_fd, static_cast<char*>(buffer) + got, size - got,
                                      static_cast<off_t>(_position));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                _error = errno;
                return false;
            }
            if (n == 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
            _position += static_cast<std::uint64_t>(n);
        }
        return true;
    }

    bool size(std::uint64_t& bytes) override {
        struct stat info;
        if (::fstat(_fd, &info) != 0) {
            _error = errno;
            return false;
        }
        bytes = static_cast<std::uint64_t>(info.st_size);
        return true;
    }

    void fail(const std::string& message) const override { throw ErrNoException(_error, message); }

private:
    int _fd;
    std::uint64_t _position = 0;
    int _error = 0;
};

}  // namespace

std::unique_ptr<PeFile> open_pe_file(const std::string& path) {
    // Without blocking: a FIFO named by a path must not hold the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        throw ErrNoException(errno, "Failed to open file");
    }
    return std::unique_ptr<PeFile>(new PosixPeFile(fd));
}

}  // namespace common
}  // namespace zelvor
