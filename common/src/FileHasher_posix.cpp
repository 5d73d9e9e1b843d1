#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>

#include "Exception.hpp"
#include "FileHasher.hpp"
#include "PosixFileDescriptor.hpp"

namespace zelvor {
namespace common {

namespace {

// Large enough that the digest, not the read calls, sets the pace: on a
// 256 MiB file in the page cache, 256 KiB measured up to a sixth faster than
// 32 KiB, never slower.
const size_t kReadBlock = 256 * 1024;
const size_t kPageSize = 4096;

struct FreeDeleter {
    void operator()(unsigned char* block) const { std::free(block); }
};

// One read buffer per thread, page-aligned and kept for every later file: a
// fresh large allocation comes from mmap at an offset of 16 bytes into a
// page, and the kernel copies file data to such an address several times
// slower than to a page boundary.
unsigned char* readBuffer() {
    thread_local std::unique_ptr<unsigned char, FreeDeleter> buffer;
    if (!buffer) {
        void* block = nullptr;
        if (::posix_memalign(&block, kPageSize, kReadBlock) != 0) {
            throw std::bad_alloc();
        }
        buffer.reset(static_cast<unsigned char*>(block));
    }
    return buffer.get();
}

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string toHex(const unsigned char* bytes, unsigned int length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(length * 2, '0');
    for (unsigned int i = 0; i < length; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::string doHash(const boost::filesystem::path& path, const EVP_MD* algorithm,
                   const FileHasher::Expired& expired) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        throw ErrNoException(errno, "Failed to stat file");
    }
    if (!S_ISREG(info.st_mode)) {
        throw Exception("Not a regular file. Will not hash.");
    }
    // Non-blocking: should the path have been swapped for a FIFO or a device
    // since the check above, the open itself cannot hang.
    const PosixFileDescriptor fd =
        open_descriptor(path.string(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw ErrNoException(errno, "Failed to open file");
    }
    if (::fstat(fd, &info) != 0) {
        throw ErrNoException(errno, "Failed to stat file");
    }
    if (!S_ISREG(info.st_mode)) {
        throw Exception("Not a regular file. Will not hash.");
    }

    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
        throw Exception("Failed to initialise digest");
    }
    unsigned char* const buffer = readBuffer();
    while (true) {
        if (expired && expired()) {
            throw FileHasher::TimedOut();
        }
        const ssize_t got = ::read(fd, buffer, kReadBlock);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                throw Exception("Read blocked. Cannot hash this file as it is not fully written");
            }
            throw ErrNoException(errno, "Read failure");
        }
        EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        throw Exception("Failed to finish digest");
    }
    return toHex(digest, length);
}

}  // namespace

FileHasher::TimedOut::TimedOut() : Exception("Hashing did not complete in time") {}
FileHasher::TimedOut::~TimedOut() = default;

std::string FileHasher::MD5(const boost::filesystem::path& path, const Expired& expired) {
    return doHash(path, EVP_md5(), expired);
}

std::string FileHasher::Sha1(const boost::filesystem::path& path, const Expired& expired) {
    return doHash(path, EVP_sha1(), expired);
}

std::string FileHasher::Sha256(const boost::filesystem::path& path, const Expired& expired) {
    return doHash(path, EVP_sha256(), expired);
}

}  // namespace common
}  // namespace zelvor
