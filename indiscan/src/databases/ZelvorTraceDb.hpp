#pragma once

#include <Poco/Data/Session.h>
#include <Poco/Tuple.h>

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <string>

#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "items/file/FileItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Reads the trace module's database: the process images it recorded within
// the look-back window, with their digests, as candidate files tagged
// "trace". A pre-selection only: every candidate is evaluated afterwards.
class ZelvorTraceDb {
public:
    typedef boost::shared_ptr<ZelvorTraceDb> Ptr;

    static const std::string VNETWORKSUMMARY_SELECT_STR;
    static const std::string TRACE_VERSION_SELECT_STR;
    static const std::string VPROCESSPARENTPROCESSWITHUSERSUMMARY_SELECT_STR;
    static const std::string VPROCESSSUMMARY_SELECT_STR;

    // Opens the database read-only; raises "Invalid db file <path>" when it
    // does not exist.
    explicit ZelvorTraceDb(const boost::filesystem::path& path);

    // Whether the stored schema version is at least the minimum. No version
    // row counts as 0; a database error that outlasts the retries raises
    // RetriesExhausted.
    bool requireSchemaVersion(int minimum);

    // Adds the recorded process images that may satisfy the indicator (the
    // 10 newest within the look-back). False, with "Trace Database error: "
    // and the text on the indicator, when the database cannot answer.
    bool fetchFileItems(const EvaluationContext::Ptr& context,
                        const OpenIocIndicator::Ptr& indicator,
                        FileItem::Dictionary::Ptr& candidates);

    // Why the last fetch gave up on the database; empty when none did.
    const std::string& givenUpBecause() const { return _givenUpBecause; }

    // The digests a process_hash text lists: each output reset, then set to
    // the digest found, if any.
    static void handleProcessHashes(const std::string& text, boost::shared_ptr<std::string>& md5,
                                    boost::shared_ptr<std::string>& sha1,
                                    boost::shared_ptr<std::string>& sha256);

    // The oldest record time a fetch takes, "YYYY-MM-DD HH:MM:SS" in UTC:
    // the context's "now" less its look-back (seven days without one).
    static std::string cutOff(const EvaluationContext::Ptr& context);

private:
    void maybeFetchVersion();

    boost::shared_ptr<Poco::Data::Session> _session;
    boost::optional<int> _schemaVersion;
    std::string _givenUpBecause;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
