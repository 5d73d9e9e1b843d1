#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "Clock.hpp"
#include "Containers.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Result lines of earlier runs, one file per key in one directory, one line
// per text line. Entries older than a day are swept when the object goes.
// The directory is never created here: without it nothing is stored.
class ResultsCache {
public:
    typedef boost::shared_ptr<ResultsCache> Ptr;
    typedef common::Vector<std::string> Lines;

    static constexpr long kMaxAgeSeconds = 86400;

    explicit ResultsCache(const std::string& directory,
                          const common::Clock::Ptr& clock = common::Clock::system());
    virtual ~ResultsCache();

    ResultsCache(const ResultsCache&) = delete;
    ResultsCache& operator=(const ResultsCache&) = delete;

    // Appends the stored lines (trimmed) and returns true when the key has an
    // entry that could be read and that answers the question of this digest;
    // an entry that cannot be read, or that answers another question sharing
    // the key, counts as absent.
    bool maybeFetchResults(const std::string& key, const std::string& workDigest,
                           const Lines::Ptr& lines) const;

    // Stores the lines under the key with the question's digest (the first
    // line of the entry), replacing any entry as a whole. A failure is
    // logged, never passed on.
    void cacheResults(const std::string& key, const std::string& workDigest,
                      const Lines::Ptr& lines) const;

private:
    void removeExpiredEntries() const;

    const std::string _directory;
    const common::Clock::Ptr _clock;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
