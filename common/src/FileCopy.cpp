/*
 * Copies one file to a new name with the library's copy, and falls back to a read-and-write loop
 * only when that reports cross_device_link. Failed file calls on either route surface as
 * filesystem_error with both paths, so callers handle one type.
 */
#include "FileCopy.hpp"

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace fs = boost::filesystem;

namespace zelvor {
namespace common {

namespace {

const size_t kCopyChunk = 64 * 1024;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
typedef std::unique_ptr<std::FILE, FileCloser> FilePtr;

[[noreturn]] void fail(const fs::path& from, const fs::path& to, int error) {
    throw fs::filesystem_error("copy_file", from, to,
                               boost::system::error_code(error, boost::system::system_category()));
}

void copyByReadingAndWriting(const fs::path& from, const fs::path& to) {
    const FilePtr in(std::fopen(from.string().c_str(), "rb"));
    if (!in) {
        fail(from, to, errno);
    }
    // "x": a new file only, never one (or a link) that is there already.
    FilePtr out(std::fopen(to.string().c_str(), "wbx"));
    // Thrown before the try block, so a target that was already there is not removed by the
    // cleanup below.
    if (!out) {
        fail(from, to, errno);
    }
    try {
        std::vector<char> buffer(kCopyChunk);
        size_t got;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
            if (std::fwrite(buffer.data(), 1, got, out.get()) != got) {
                fail(from, to, errno);
            }
        }
        // fread returns 0 both at the end of the file and on an error; only ferror tells them
        // apart.
        if (std::ferror(in.get())) {
            fail(from, to, errno != 0 ? errno : EIO);
        }
        // Buffered bytes may reach the disk only now, so a full disk can first show here.
        // release() keeps the deleter from closing the file twice.
        if (std::fclose(out.release()) != 0) {
            fail(from, to, errno);
        }
        fs::permissions(to, fs::status(from).permissions());
    } catch (...) {
        // Closes the file before removing it; does nothing if the explicit close above already
        // took the pointer.
        out.reset();
        boost::system::error_code ignored;
        fs::remove(to, ignored);
        throw;
    }
}

}  // namespace

void copy_to_new_file(const fs::path& from, const fs::path& to) {
    try {
        fs::copy_file(from, to, fs::copy_options::none);
        return;
    } catch (const fs::filesystem_error& e) {
        if (e.code() != boost::system::errc::cross_device_link) {
            throw;
        }
    }
    // Refused between file systems: the file it may have begun is its own,
    // made new a moment ago.
    boost::system::error_code ignored;
    fs::remove(to, ignored);
    copyByReadingAndWriting(from, to);
}

}  // namespace common
}  // namespace zelvor
