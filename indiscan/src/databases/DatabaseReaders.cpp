/*
 * Gives the rest of the program its database readers, loading them on first need, and holds the
 * path and hash helpers those readers call. Opening a database fetches the installed table of
 * openers and calls through it. That table is one shared atomic pointer: once it is set, later
 * opens take no lock. The hash helper picks digests out of a text piece by piece.
 */
#include "databases/DatabaseReaders.hpp"

#include <atomic>
#include <boost/assert.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/regex.hpp>
#include <mutex>

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// Set before main where the readers are linked in, or while they load; a
// loaded module installs them from its own initialisation, inside
// loadDatabaseReaders, so installing takes no lock.
std::atomic<const DatabaseReaderOpeners*> gInstalled{nullptr};

// Only the first callers reach the lock. A load that throws leaves the pointer null, so the next
// call tries again.
const DatabaseReaderOpeners& readers() {
    if (const DatabaseReaderOpeners* openers = gInstalled.load(std::memory_order_acquire)) {
        return *openers;
    }
    static std::mutex loading;
    const std::lock_guard<std::mutex> lock(loading);
    // Another thread may have finished loading while this one waited for the lock, so the pointer
    // is read again before loading.
    if (!gInstalled.load(std::memory_order_acquire)) {
        loadDatabaseReaders();
    }
    if (const DatabaseReaderOpeners* openers = gInstalled.load(std::memory_order_acquire)) {
        return *openers;
    }
    throw common::Exception("The database readers did not install themselves");
}

}  // namespace

// Only the pointer is kept, so the table must outlive every later open. The release store pairs
// with the acquire loads in readers(), which therefore see a fully built table.
void installDatabaseReaders(const DatabaseReaderOpeners* openers) {
    gInstalled.store(openers, std::memory_order_release);
}

FileIndexReader::Ptr openFileIndex(const boost::filesystem::path& path) {
    return readers().fileIndex(path);
}

TraceReader::Ptr openTrace(const boost::filesystem::path& path) {
    return readers().trace(path);
}

void requireDatabaseFile(const boost::filesystem::path& path) {
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(path, error);
    // A status that could not be read counts as not existing, so it ends in the same error as a
    // missing file.
    if (!boost::filesystem::exists(status)) {
        throw DatabaseFault("Invalid db file " + path.string());
    }
    if (!boost::filesystem::is_regular_file(status)) {
        throw DatabaseFault("Invalid db file " + path.string() + ": not a regular file");
    }
}

std::string parentPathOf(const std::string& path) {
    return boost::filesystem::path(path).parent_path().string();
}

std::string fileNameOf(const std::string& path) {
    return boost::filesystem::path(path).filename().string();
}

void readProcessHashes(const std::string& text, boost::shared_ptr<std::string>& md5,
                       boost::shared_ptr<std::string>& sha1,
                       boost::shared_ptr<std::string>& sha256) {
    md5.reset();
    sha1.reset();
    sha256.reset();
    if (text.empty()) {
        return;
    }
    // Each part is optional and needs a separator or the end after its digits, so 40 bare digits
    // are not taken for an MD5 of 32.
    static const boost::regex pattern(
        "^((MD5=)?([[:xdigit:]]{32})(,|\\s|$))?((SHA1=)?([[:xdigit:]]{40})(,|\\s|$))?"
        "((SHA256=)?([[:xdigit:]]{64})(,|\\s|$))?",
        boost::regex::perl);
    std::string::const_iterator current = text.begin();
    const std::string::const_iterator end = text.end();
    while (current != end) {
        // One pass takes digests in pattern order; looping allows other orders. For "SHA1=" with
        // 40 digits, a comma, then "MD5=" with 32 digits, the first pass consumes 46 characters
        // and the second 36. As every part is optional, unknown text gives an empty match, which
        // must end the loop or it would never advance. Digests already found are kept, and a
        // repeated kind overwrites the earlier one.
        boost::smatch match;
        if (!boost::regex_search(current, end, match, pattern) || match.length(0) == 0) {
            break;
        }
        BOOST_ASSERT_MSG(match.position() == 0, "match.position() == 0");
        current += match.length(0);
        BOOST_ASSERT_MSG(current <= end, "current <= end");
        if (match[3].matched) {
            md5 = boost::make_shared<std::string>(match[3].str());
        }
        if (match[7].matched) {
            sha1 = boost::make_shared<std::string>(match[7].str());
        }
        if (match[11].matched) {
            sha256 = boost::make_shared<std::string>(match[11].str());
        }
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
