// The one-algorithm digest functions, deprecated in favour of EVP but kept by
// OpenSSL 3: EVP brings the provider machinery into every program, some
// 340 KiB of pointer tables that the loader relocates at each start.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <fcntl.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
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

// One digest algorithm: its context and its three steps.
template <typename Context, int (*Init)(Context*), int (*Update)(Context*, const void*, size_t),
          int (*Final)(unsigned char*, Context*), unsigned int Length>
struct Digest {
    Context context;
    bool init() { return Init(&context) == 1; }
    bool update(const unsigned char* bytes, size_t size) {
        return Update(&context, bytes, size) == 1;
    }
    bool final(unsigned char* out) { return Final(out, &context) == 1; }
    static const unsigned int kLength = Length;
};

typedef Digest<MD5_CTX, MD5_Init, MD5_Update, MD5_Final, MD5_DIGEST_LENGTH> Md5Digest;
typedef Digest<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final, SHA_DIGEST_LENGTH> Sha1Digest;
typedef Digest<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final, SHA256_DIGEST_LENGTH>
    Sha256Digest;

std::string toHex(const unsigned char* bytes, unsigned int length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(length * 2, '0');
    for (unsigned int i = 0; i < length; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return out;
}

template <typename Algorithm>
std::string doHash(const boost::filesystem::path& path, const FileHasher::Expired& expired) {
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

    Algorithm digest;
    if (!digest.init()) {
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
        digest.update(buffer, static_cast<size_t>(got));
    }
    unsigned char bytes[Algorithm::kLength];
    if (!digest.final(bytes)) {
        throw Exception("Failed to finish digest");
    }
    return toHex(bytes, Algorithm::kLength);
}

}  // namespace

FileHasher::TimedOut::TimedOut() : Exception("Hashing did not complete in time") {}
FileHasher::TimedOut::~TimedOut() = default;

std::string FileHasher::MD5(const boost::filesystem::path& path, const Expired& expired) {
    return doHash<Md5Digest>(path, expired);
}

std::string FileHasher::Sha1(const boost::filesystem::path& path, const Expired& expired) {
    return doHash<Sha1Digest>(path, expired);
}

std::string FileHasher::Sha256(const boost::filesystem::path& path, const Expired& expired) {
    return doHash<Sha256Digest>(path, expired);
}

}  // namespace common
}  // namespace zelvor
