#include "program/ResultsCache.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>
#include <fstream>

#include "Exception.hpp"
#include "Logging.hpp"
#include "program/OldFileSweep.hpp"
#include "TempFile.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// The first line of an entry names the question it answers.
const std::string kDigestPrefix = "digest:";

}  // namespace

ResultsCache::ResultsCache(const std::string& directory, const common::Clock::Ptr& clock)
    : _directory(directory), _clock(clock) {}

ResultsCache::~ResultsCache() {
    removeExpiredEntries();
}

bool ResultsCache::maybeFetchResults(const std::string& key, const std::string& workDigest,
                                     const Lines::Ptr& lines) const {
    const fs::path path = fs::path(_directory) / key;
    boost::system::error_code ec;
    if (!fs::exists(path, ec)) {
        return false;
    }
    LOG_DEBUG("Reading cache results from: " << path.string());
    // An entry that cannot be read must not pass for "no results": the
    // question is then evaluated instead.
    if (!fs::is_regular_file(path, ec)) {
        LOG_WARN("Cache entry is not a file, ignoring it: " << path.string());
        return false;
    }
    std::ifstream in(path.string(), std::ios::binary);
    if (!in) {
        LOG_WARN("Cannot open cache entry, ignoring it: " << path.string());
        return false;
    }
    std::string line;
    if (!std::getline(in, line) || line != kDigestPrefix + workDigest) {
        LOG_INFO("Cache entry answers another question, ignoring it: " << path.string());
        return false;
    }
    Lines stored;
    while (std::getline(in, line)) {
        boost::algorithm::trim(line);
        stored.push_back(line);
    }
    if (in.bad()) {
        LOG_WARN("Cannot read cache entry, ignoring it: " << path.string());
        return false;
    }
    lines->insert(lines->end(), stored.begin(), stored.end());
    return true;
}

void ResultsCache::cacheResults(const std::string& key, const std::string& workDigest,
                                const Lines::Ptr& lines) const {
    const fs::path path = fs::path(_directory) / key;
    LOG_DEBUG("Writing cache results to: " << path.string());
    try {
        // Written aside and renamed into place, so a reader never sees half an
        // entry. The name ends in a letter, so it never equals a key (which
        // ends with the digits of a work hash).
        common::TempFile staging(_directory, ".cache-", ".tmp");
        {
            std::ofstream out(staging.path(), std::ios::binary | std::ios::trunc);
            out << kDigestPrefix << workDigest << '\n';
            for (const std::string& line : *lines) {
                out << line << '\n';
            }
            out.close();
            if (!out) {
                throw common::Exception("write failed");
            }
        }
        fs::rename(staging.path(), path);
        staging.release();
    } catch (const std::exception&) {
        LOG_ERROR("Failed to write cache file. Results may not be available next run");
    }
}

void ResultsCache::removeExpiredEntries() const {
    static const SweepTexts kTexts = {"Cache file is too old. Will delete : ",
                                      "Cache file is not old enough to delete: ", nullptr};
    remove_old_files(_directory, _clock->now() - kMaxAgeSeconds, kTexts);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
