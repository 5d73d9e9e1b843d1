#include "databases/ZelvorTraceDb.hpp"

#include <Poco/Data/DataException.h>

#include <boost/assert.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/regex.hpp>
#include <ctime>
#include <vector>

#include <indiscan/Features.hpp>
#include <indiscan/IndicatorItem.hpp>

#include "Logging.hpp"
#include "databases/SqliteReader.hpp"

using namespace Poco::Data::Keywords;

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

const int kFilesVersionLimit = 13;

void logValue(const std::string& column, const std::string& value) {
    LOG_TRACE("For column '" << column << "' will use value: " << value);
}

// A digest term matches the process_hash text that lists it.
void maybeAddProcessHash(const OpenIocIndicator::FieldDictionary& fields, char code,
                         SqlQuery& query) {
    const OpenIocField::List::Ptr list = fieldsOf(fields, code);
    if (!list) {
        return;
    }
    for (const OpenIocField::Ptr& field : *list) {
        const std::string value = SqlQuery::containing(field->needle());
        const char condition = field->condition();
        if (condition == CONDITION_IS || condition == CONDITION_CONTAINS) {
            query.sql(" AND (process_hash LIKE ? ESCAPE '\\')").bind(value);
        } else if (condition == CONDITION_IS_NOT || condition == CONDITION_DOES_NOT_CONTAIN) {
            query.sql(" AND (process_hash NOT LIKE ? ESCAPE '\\' OR process_hash = '')")
                .bind(value);
        } else {
            continue;
        }
        logValue("process_hash", value);
    }
}

// process_name holds the image's full path: a name term matches its end.
void addFileNameClauses(const OpenIocField::List::Ptr& list, SqlQuery& query) {
    if (!list) {
        return;
    }
    for (const OpenIocField::Ptr& field : *list) {
        const std::string& v = field->needle();
        std::string value;
        switch (field->condition()) {
            case CONDITION_IS:
                value = SqlQuery::endingWith(v);
                query.sql(" AND (process_name LIKE ? ESCAPE '\\')").bind(value);
                break;
            case CONDITION_IS_NOT:
                value = SqlQuery::endingWith(v);
                query.sql(" AND (process_name NOT LIKE ? ESCAPE '\\')").bind(value);
                break;
            case CONDITION_CONTAINS:
                value = SqlQuery::containing(v);
                query.sql(" AND (process_name LIKE ? ESCAPE '\\')").bind(value);
                break;
            case CONDITION_DOES_NOT_CONTAIN:
                value = SqlQuery::containing(v);
                query.sql(" AND (process_name NOT LIKE ? ESCAPE '\\')").bind(value);
                break;
            default:
                continue;
        }
        logValue("process_name", value);
    }
}

void addTextColumnClauses(const OpenIocField::List::Ptr& list, const std::string& column,
                          SqlQuery& query) {
    if (!list) {
        return;
    }
    for (const OpenIocField::Ptr& field : *list) {
        const size_t bound = query.values().size();
        if (addTextColumnClause(query, TextColumnForm{column, false, ""}, field->condition(),
                                field->needle())) {
            logValue(column, query.values()[bound]);
        }
    }
}

}  // namespace

const std::string ZelvorTraceDb::VNETWORKSUMMARY_SELECT_STR =
    "SELECT timestamp, local_addr, local_port, process_name, process_id, remote_addr, "
    "remote_port, operation FROM NetworkSummaryIoc ";
const std::string ZelvorTraceDb::TRACE_VERSION_SELECT_STR =
    "SELECT trace_version, trace_major, trace_minor, trace_database, trace_build from "
    "TraceVersion order by id desc limit 1";
const std::string ZelvorTraceDb::VPROCESSPARENTPROCESSWITHUSERSUMMARY_SELECT_STR =
    "SELECT process_id, process_name, parent_process_id, process_command_line from "
    "ProcessParentProcessWithUserSummary ";
const std::string ZelvorTraceDb::VPROCESSSUMMARY_SELECT_STR =
    "SELECT process_name, process_hash from ProcessSummary ";

ZelvorTraceDb::ZelvorTraceDb(const boost::filesystem::path& path) {
    if (!boost::filesystem::exists(path)) {
        // Checked here too so the trace line below is only written for a file.
        throw common::Exception("Invalid db file " + path.string());
    }
    LOG_TRACE("Attempting to open session to: " << path.string());
    _session = openReadOnlySession(path);
}

bool ZelvorTraceDb::requireSchemaVersion(int minimum) {
    maybeFetchVersion();
    return *_schemaVersion >= minimum;
}

void ZelvorTraceDb::maybeFetchVersion() {
    if (_schemaVersion) {
        return;
    }
    try {
        runWithRetries([this]() {
            std::vector<Poco::Tuple<std::string, int, int, int, int>> rows;
            *_session << TRACE_VERSION_SELECT_STR, into(rows), now;
            if (rows.empty()) {
                LOG_ERROR("Unexpected failure querying for schema version: "
                          << "No entries found in trace version table?");
                _schemaVersion = 0;
            } else {
                _schemaVersion = rows.front().get<3>();
            }
        });
    } catch (const RetriesExhausted& e) {
        LOG_ERROR("Unexpected failure querying for schema version: " << e.what());
        throw;
    }
    BOOST_ASSERT_MSG(_schemaVersion, "_schemaVersion");
}

std::string ZelvorTraceDb::cutOff(const EvaluationContext::Ptr& context) {
    features::HistoryLookbackFeature::Ptr lookback = context->historyFeature();
    if (!lookback) {
        lookback = boost::make_shared<features::HistoryLookbackFeature>(
            boost::make_shared<features::Feature>(features::Feature_HistoryLookback, "7d"));
    }
    BOOST_ASSERT_MSG(lookback, "NULL != lookback");
    const std::time_t when = context->clock()->now() - lookback->inSeconds();
    std::tm gmt;
    const std::tm* converted = gmtime_r(&when, &gmt);
    BOOST_ASSERT_MSG(converted, "NULL != gmt");
    (void)converted;
    char buffer[128];
    const size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &gmt);
    BOOST_ASSERT_MSG(length > 0, "strftime");
    return std::string(buffer, length);
}

bool ZelvorTraceDb::fetchFileItems(const EvaluationContext::Ptr& context,
                                   const OpenIocIndicator::Ptr& indicator,
                                   FileItem::Dictionary::Ptr& candidates) {
    const std::string& id = indicator->indicatorId();
    const std::string since = cutOff(context);
    const OpenIocIndicator::FieldDictionary& fields = indicator->fields();
    std::vector<Poco::Tuple<std::string, std::string>> rows;
    try {
        maybeFetchVersion();
        // The version is read once per reader, so trying again would not
        // change these answers.
        if (*_schemaVersion == 0) {
            throw RetriesExhausted(
                "Failed to query version. The database may be locked or in a bad state");
        }
        if (*_schemaVersion <= kFilesVersionLimit) {
            LOG_INFO("Database schema is not sufficient to query");
            throw RetriesExhausted("Zelvor Trace Database schema is not sufficient to query");
        }
        runWithRetries([&]() {
            SqlQuery query(VPROCESSSUMMARY_SELECT_STR + " WHERE 1=1 ");
            query.sql(" AND create_time >= '" + since + "'");
            maybeAddProcessHash(fields, 'A', query);
            maybeAddProcessHash(fields, 'B', query);
            maybeAddProcessHash(fields, 'C', query);
            addFileNameClauses(fieldsOf(fields, '0'), query);
            addTextColumnClauses(fieldsOf(fields, '9'), "process_name", query);
            query.sql(" ORDER BY create_time desc LIMIT 10");
            LOG_DEBUG("Current query for indicator " << id << ": " << query.text());
            rows.clear();
            Poco::Data::Statement statement = query.statement(*_session);
            statement, into(rows);
            statement.execute();
            LOG_DEBUG("Got back " << rows.size() << " results");
            LOG_TRACE("Database operation completed normally");
        });
    } catch (const RetriesExhausted& e) {
        _givenUpBecause = e.what();
        indicator->addMessageResult(SEVERITY_WARNING,
                                    std::string("Trace Database error: ") + e.what());
        return false;
    }

    for (const auto& row : rows) {
        const FileItem::Ptr fileItem = addCandidate(*candidates, row.get<0>(), "trace");
        boost::shared_ptr<std::string> digests[3];
        handleProcessHashes(row.get<1>(), digests[0], digests[1], digests[2]);
        StringDocumentTypeProperty<true>::Ptr properties[] = {fileItem->MD5, fileItem->SHA1,
                                                              fileItem->SHA256};
        for (size_t i = 0; i < 3; ++i) {
            // A digest already known (from the index, or computed) stays.
            if (digests[i] && !properties[i]->isSet()) {
                *properties[i] = *digests[i];
            }
        }
    }
    return true;
}

void ZelvorTraceDb::handleProcessHashes(const std::string& text,
                                        boost::shared_ptr<std::string>& md5,
                                        boost::shared_ptr<std::string>& sha1,
                                        boost::shared_ptr<std::string>& sha256) {
    md5.reset();
    sha1.reset();
    sha256.reset();
    if (text.empty()) {
        return;
    }
    static const boost::regex pattern(
        "^((MD5=)?([[:xdigit:]]{32})(,|\\s|$))?((SHA1=)?([[:xdigit:]]{40})(,|\\s|$))?"
        "((SHA256=)?([[:xdigit:]]{64})(,|\\s|$))?",
        boost::regex::perl);
    std::string::const_iterator current = text.begin();
    const std::string::const_iterator end = text.end();
    while (current != end) {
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
