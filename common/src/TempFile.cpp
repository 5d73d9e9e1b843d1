/*
 * Picks a random name inside an existing directory and, on destruction, deletes whatever then sits
 * at that path. The constructor settles the path and creates nothing, so writing the file is left
 * to the caller. An empty path turns the destructor into a no-op. The default directory is a
 * separate static string that the constructor does not consult: callers pass it in themselves.
 */
#include "TempFile.hpp"

#include <boost/assert.hpp>
#include <boost/filesystem.hpp>
#include <random>

#include "Exception.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace common {

std::string TempFile::_defaultDir = ".";

TempFile::TempFile(const std::string& directory, const std::string& prefix,
                   const std::string& suffix) {
    boost::system::error_code ec;
    if (!boost::filesystem::is_directory(directory, ec)) {
        throw Exception("Directory does not exist: " + directory);
    }
    _path = (boost::filesystem::path(directory) / (prefix + randomPart() + suffix)).string();
    LOG_TRACE("TempFile will use: " << _path);
}

TempFile::~TempFile() {
    if (_path.empty()) {
        return;
    }
    try {
        boost::system::error_code ec;
        // Looks at the entry itself, so a dangling link still counts as existing and is removed.
        const boost::filesystem::file_status status = boost::filesystem::symlink_status(_path, ec);
        // A missing entry can set the error code too, and that is no failure here.
        if (ec && status.type() != boost::filesystem::file_not_found) {
            throw boost::filesystem::filesystem_error("status", _path, ec);
        }
        if (boost::filesystem::exists(status)) {
            LOG_TRACE("Removing temp file " << _path);
            boost::filesystem::remove(_path);
        }
    } catch (...) {
        // Logging may throw as well, and an exception leaving a destructor would end the program.
        try {
            LOG_WARN("Failed to delete temp file: " << _path);
        } catch (...) {
        }
    }
}

std::string TempFile::randomPart() {
    static const char kDigits[] = "0123456789abcdef";
    std::random_device source;
    const unsigned int bits = source();
    std::string out(8, '0');
    for (int i = 0; i < 8; ++i) {
        // The top four bits come first: 0x1A2B3C4D gives "1a2b3c4d".
        out[i] = kDigits[(bits >> (28 - 4 * i)) & 0xF];
    }
    BOOST_ASSERT(out.size() == 8);
    return out;
}

const std::string& TempFile::defaultDirectory() {
    return _defaultDir;
}

void TempFile::setDefaultDirectory(const std::string& directory) {
    LOG_INFO("Global temp directory (default) is now: " << directory);
    _defaultDir = directory;
}

}  // namespace common
}  // namespace zelvor
