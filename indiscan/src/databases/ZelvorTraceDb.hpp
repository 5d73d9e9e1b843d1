#pragma once

#include <Poco/Data/Session.h>
#include <Poco/Tuple.h>

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <functional>
#include <string>
#include <vector>

#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "databases/DatabaseReaders.hpp"
#include "items/file/FileItem.hpp"
#include "items/port/PortItem.hpp"
#include "items/process/ProcessItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

class SqlQuery;

// Reads the trace module's database: the network events, processes and
// process images (with their digests) it recorded within the look-back
// window, as candidate ports, processes and files tagged "trace". A
// pre-selection only: every candidate is evaluated afterwards.
class ZelvorTraceDb : public TraceReader {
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
    bool requireSchemaVersion(int minimum) override;

    // Each fetch adds the records that may satisfy the indicator, the 10
    // newest within the look-back, newest first. False, with "Trace
    // Database error: " and the text on the indicator, when the database
    // cannot answer or a number term's text is not a number; false without
    // a message when the indicator's terms cannot be put to the database
    // (a State term, a protocol other than tcp and udp).
    //
    // Ports: network events, as items without a state whose Path is the
    // recorded image and Process its file name.
    bool fetchPortItems(const EvaluationContext::Ptr& context,
                        const OpenIocIndicator::Ptr& indicator,
                        PortItem::List::Ptr& items) override;
    // Processes: their path and command line as recorded, no handles.
    bool fetchProcessItems(const EvaluationContext::Ptr& context,
                           const OpenIocIndicator::Ptr& indicator,
                           ProcessItem::List::Ptr& items) override;
    // Process images, keyed by path: one the dictionary holds already gets
    // "+trace" on its source and the digests it does not have yet.
    bool fetchFileItems(const EvaluationContext::Ptr& context,
                        const OpenIocIndicator::Ptr& indicator,
                        FileItem::Dictionary::Ptr& candidates) override;

    // Why the last fetch gave up on the database; empty when none did.
    const std::string& givenUpBecause() const override { return _givenUpBecause; }

    // The digests a process_hash text lists: each output reset, then set to
    // the digest found, if any.
    static void handleProcessHashes(const std::string& text, boost::shared_ptr<std::string>& md5,
                                    boost::shared_ptr<std::string>& sha1,
                                    boost::shared_ptr<std::string>& sha256) {
        readProcessHashes(text, md5, sha1, sha256);
    }

    // The oldest record time a fetch takes, "YYYY-MM-DD HH:MM:SS" in UTC:
    // the context's "now" less its look-back (seven days without one).
    static std::string cutOff(const EvaluationContext::Ptr& context);

private:
    void maybeFetchVersion();

    // What every fetch shares: the schema checks, then the statement on the
    // view with the cut-off on its time column, the clauses `build` adds
    // (false: nothing to ask) and the newest 10 first, run under the retry
    // rule into `rows`.
    template <class Row>
    bool select(const EvaluationContext::Ptr& context, const OpenIocIndicator::Ptr& indicator,
                int versionLimit, const std::string& view, const std::string& timeColumn,
                const std::function<bool(SqlQuery& query)>& build, std::vector<Row>& rows);

    boost::shared_ptr<Poco::Data::Session> _session;
    boost::optional<int> _schemaVersion;
    std::string _givenUpBecause;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
