/*
 * Turns an indicator's terms into SELECT statements over recorded network and process activity,
 * and the rows found into port, process and file items marked "trace". The three fetches share one
 * template, which checks the schema version, limits the time range, lets the fetch append its own
 * clauses through a callback and runs the statement with retries. The helpers in the unnamed
 * namespace write those clauses as continuations of an already open WHERE condition. The version
 * is read on first need and kept in _schemaVersion, so maybeFetchVersion has to run before that
 * value is dereferenced. A fetch returns false when the question could not be asked or answered,
 * and true with nothing added when no row matched.
 */
#include "databases/ZelvorTraceDb.hpp"

#include <Poco/Data/DataException.h>

#include <Poco/Nullable.h>

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <ctime>
#include <vector>

#include <indiscan/Features.hpp>
#include <indiscan/IndicatorItem.hpp>

#include "Conversions.hpp"
#include "Logging.hpp"
#include "databases/SqliteReader.hpp"

using namespace Poco::Data::Keywords;

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// The newest schema versions that are still too old for each fetch.
const int kPortsVersionLimit = 10;
const int kProcessesVersionLimit = 13;
const int kFilesVersionLimit = 13;
// 0001-01-01 00:00:00 UTC: the earliest cut-off.
const std::time_t kEarliestCutOff = -62135596800;

void logValue(const std::string& column, const std::string& value) {
    LOG_TRACE("For column '" << column << "' will use value: " << value);
}

// A digest term matches the process_hash text that lists it.
void maybeAddProcessHash(const OpenIocIndicator::FieldDictionary& fields, char code,
                         SqlQuery& query) {
    // A null list means the indicator has no term of this code; the statement then stays as it
    // was.
    const OpenIocField::List::Ptr list = fieldsOf(fields, code);
    if (!list) {
        return;
    }
    for (const OpenIocField::Ptr& field : *list) {
        // The column may list several digests in one text, so "is" also has to search inside it;
        // an equality test would miss a digest that stands beside others.
        const std::string value = SqlQuery::containing(field->needle());
        const char condition = field->condition();
        if (condition == CONDITION_IS || condition == CONDITION_CONTAINS) {
            query.sql(" AND (process_hash LIKE ? ESCAPE '\\')").bind(value);
        } else if (condition == CONDITION_IS_NOT || condition == CONDITION_DOES_NOT_CONTAIN) {
            // The parentheses matter: AND binds tighter than OR, so without them a row with an
            // empty process_hash would pass whatever the time limit and the other clauses say.
            query.sql(" AND (process_hash NOT LIKE ? ESCAPE '\\' OR process_hash = '')")
                .bind(value);
        } else {
            // An unsupported condition adds no clause, which leaves the result wider rather than
            // empty, and skips the log line below.
            continue;
        }
        logValue("process_hash", value);
    }
}

// process_name holds the image's full path: a name term "is" matches its
// end. The file reader writes its clauses in parentheses and logs them by
// column; the port and process readers do not.
void addImageNameClauses(const OpenIocField::List::Ptr& list, SqlQuery& query, bool forFiles) {
    if (!list) {
        return;
    }
    // Both forms select the same rows. The ESCAPE part makes the backslash the escape character of
    // the pattern, so it has to stay in step with how SqlQuery builds its LIKE values.
    const std::string open = forFiles ? " AND (process_name " : " AND process_name ";
    const std::string close = forFiles ? " ESCAPE '\\')" : " ESCAPE '\\'";
    for (const OpenIocField::Ptr& field : *list) {
        const std::string& v = field->needle();
        std::string value;
        switch (field->condition()) {
            case CONDITION_IS:
                value = SqlQuery::endingWith(v);
                query.sql(open + "LIKE ?" + close).bind(value);
                break;
            case CONDITION_IS_NOT:
                value = SqlQuery::endingWith(v);
                query.sql(open + "NOT LIKE ?" + close).bind(value);
                break;
            case CONDITION_CONTAINS:
                value = SqlQuery::containing(v);
                query.sql(open + "LIKE ?" + close).bind(value);
                break;
            case CONDITION_DOES_NOT_CONTAIN:
                value = SqlQuery::containing(v);
                query.sql(open + "NOT LIKE ?" + close).bind(value);
                break;
            default:
                // Inside the switch this continues the loop, so a term with another condition adds
                // no clause and logs no value.
                continue;
        }
        if (forFiles) {
            logValue("process_name", value);
        } else {
            LOG_TRACE("For process_name will use value: " << value);
        }
    }
}

// A number column compares with the term's number, written into the SQL
// text once parsed (raises for a text that is not an unsigned number);
// "contains" means "is" here.
void addNumberColumnClauses(const OpenIocField::List::Ptr& list, const std::string& column,
                            SqlQuery& query) {
    if (!list) {
        return;
    }
    for (const OpenIocField::Ptr& field : *list) {
        std::string op;
        switch (field->condition()) {
            case CONDITION_IS:
            case CONDITION_CONTAINS:
                op = "=";
                break;
            case CONDITION_IS_NOT:
            case CONDITION_DOES_NOT_CONTAIN:
                op = "!=";
                break;
            default:
                continue;
        }
        // Parsed before anything is appended, so a bad number raises while the statement is still
        // untouched by this term; select catches it around the callback and turns it into a
        // warning on the indicator.
        const uint32_t number = common::string_to_uint(field->needle());
        logValue(column, field->needle());
        // Only the parsed number reaches the SQL text, not the needle itself. For local_port, "is
        // not" and "443" this appends " AND local_port!=443". In SQL neither = nor != holds for
        // NULL, so a row without a stored port drops out in both cases.
        query.sql(" AND " + column + op + std::to_string(number));
    }
}

// The recorded operation tells the protocol: "Connection a..." a TCP
// connection, one holding "UDP" a UDP event. False, adding nothing more,
// for another protocol or a condition other than is, is not and contains.
bool handleProtocol(const OpenIocIndicator::FieldDictionary& fields, SqlQuery& query) {
    const OpenIocField::List::Ptr list = fieldsOf(fields, '0');
    if (!list) {
        // No protocol term is no obstacle: both protocols stay in the result.
        return true;
    }
    // These clauses hold no part of the term, so there is nothing to bind for them.
    static const std::string tcp = " AND operation LIKE 'Connection a%' ";
    static const std::string udp = " AND operation LIKE '%UDP%' ";
    for (const OpenIocField::Ptr& field : *list) {
        const std::string protocol = boost::algorithm::to_lower_copy(field->needle());
        const char condition = field->condition();
        LOG_TRACE("Handling protocol: " << protocol << " and condition " << condition);
        if (protocol != "tcp" && protocol != "udp") {
            LOG_WARN("Invalid protocol: " << field->needle());
            // Unlike the other clause helpers, which skip what they cannot express, this one
            // refuses: the callback in fetchPortItems passes the false on and no statement runs.
            return false;
        }
        bool is = true;
        switch (condition) {
            case CONDITION_IS:
            case CONDITION_CONTAINS:
                is = true;
                break;
            case CONDITION_IS_NOT:
                is = false;
                break;
            default:
                LOG_WARN("Unsupported condition on protocol: " << condition);
                return false;
        }
        // With only two protocols accepted, excluding one means asking for the other. "tcp" with
        // "is" gives true == true, the TCP clause; "udp" with "is not" gives false == false, again
        // the TCP clause; "tcp" with "is not" gives true == false, the UDP clause.
        query.sql((protocol == "tcp") == is ? tcp : udp);
    }
    return true;
}

// A NULL column becomes an empty text, because calling value() on a null Poco::Nullable raises.
std::string nullableToPortItemString(const Poco::Nullable<std::string>& value) {
    return value.isNull() ? std::string() : value.value();
}

// Keeps a missing number apart from zero: NULL gives an empty text, a stored 0 gives "0".
std::string nullableToPortItemString(const Poco::Nullable<Poco::UInt32>& value) {
    return value.isNull() ? std::string() : std::to_string(value.value());
}

void addTextColumnClauses(const OpenIocField::List::Ptr& list, const std::string& column,
                          SqlQuery& query) {
    if (!list) {
        return;
    }
    for (const OpenIocField::Ptr& field : *list) {
        // The count before the call is the index the next bound value will get: with two values
        // bound already, the new one is values()[2]. It is read only when a clause was added, as
        // otherwise nothing need be there.
        const size_t bound = query.values().size();
        if (addTextColumnClause(query, TextColumnForm{column, false, ""}, field->condition(),
                                field->needle())) {
            logValue(column, query.values()[bound]);
        }
    }
}

}  // namespace

// Rows are read by position, so the column order here and the tuple in fetchPortItems must change
// together: process_name is element 3 and operation element 7.
const std::string ZelvorTraceDb::VNETWORKSUMMARY_SELECT_STR =
    "SELECT timestamp, local_addr, local_port, process_name, process_id, remote_addr, "
    "remote_port, operation FROM NetworkSummaryIoc ";
// Takes the row with the highest id. Element 3, trace_database, is the number used as the schema
// version.
const std::string ZelvorTraceDb::TRACE_VERSION_SELECT_STR =
    "SELECT trace_version, trace_major, trace_minor, trace_database, trace_build from "
    "TraceVersion order by id desc limit 1";
// Matches the tuple in fetchProcessItems by position. The create_time column is filtered and
// sorted on without being selected.
const std::string ZelvorTraceDb::VPROCESSPARENTPROCESSWITHUSERSUMMARY_SELECT_STR =
    "SELECT process_id, process_name, parent_process_id, process_command_line from "
    "ProcessParentProcessWithUserSummary ";
// Matches the tuple in fetchFileItems by position: path first, then the digest text.
const std::string ZelvorTraceDb::VPROCESSSUMMARY_SELECT_STR =
    "SELECT process_name, process_hash from ProcessSummary ";

// Opening does not read the schema version; the first version check or fetch does.
ZelvorTraceDb::ZelvorTraceDb(const boost::filesystem::path& path) {
    // Checked here too so the trace line below is only written for a file.
    requireDatabaseFile(path);
    LOG_TRACE("Attempting to open session to: " << path.string());
    _session = openReadOnlySession(path);
}

// A database without a version entry counts as 0 and so fails a minimum of 1 or more. When the
// version cannot be read at all, RetriesExhausted reaches the caller, whereas select turns it into
// a warning.
bool ZelvorTraceDb::requireSchemaVersion(int minimum) {
    maybeFetchVersion();
    return *_schemaVersion >= minimum;
}

// Reads the version at most once successfully. A stored 0 is kept too, so an empty version table
// is not asked again; after exhausted retries the value stays unset and the next call tries anew.
void ZelvorTraceDb::maybeFetchVersion() {
    if (_schemaVersion) {
        return;
    }
    try {
        // The rows are local to the attempt and _schemaVersion is assigned only after the
        // statement has returned, so a failed attempt leaves nothing behind for the next.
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

// Gives the oldest time a record may have, as UTC text from year down to second, the form select
// compares the time column with.
std::string ZelvorTraceDb::cutOff(const EvaluationContext::Ptr& context) {
    features::HistoryLookbackFeature::Ptr lookback = context->historyFeature();
    if (!lookback) {
        // Without a configured look-back, the last seven days count.
        lookback = boost::make_shared<features::HistoryLookbackFeature>(
            boost::make_shared<features::Feature>(features::Feature_HistoryLookback, "7d"));
    }
    BOOST_ASSERT_MSG(lookback, "NULL != lookback");
    // A look-back reaching past the year 1 counts from there: far earlier
    // times do not convert to calendar text, and no record is older.
    const std::time_t now = context->clock()->now();
    // With now at 1000000000 (2001-09-09 01:46:40) and seven days, 604800 seconds, this is
    // 999395200, or 2001-09-02 01:46:40. A look-back longer than now - kEarliestCutOff is cut to
    // that span, so the result is exactly kEarliestCutOff.
    const std::time_t when =
        now - std::min<std::time_t>(lookback->inSeconds(), now - kEarliestCutOff);
    std::tm gmt;
    const std::tm* converted = gmtime_r(&when, &gmt);
    BOOST_ASSERT_MSG(converted, "NULL != gmt");
    (void)converted;
    char buffer[128];
    const size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &gmt);
    BOOST_ASSERT_MSG(length > 0, "strftime");
    return std::string(buffer, length);
}

// The path shared by the three fetches: version check, time limit, the caller's clauses through
// `build`, then the statement. The rows may be used only when it returns true. Database and term
// failures leave a warning on the indicator; when `build` itself returns false, nothing is added
// here and explaining it is up to the callback.
template <class Row>
bool ZelvorTraceDb::select(const EvaluationContext::Ptr& context,
                           const OpenIocIndicator::Ptr& indicator, int versionLimit,
                           const std::string& view, const std::string& timeColumn,
                           const std::function<bool(SqlQuery& query)>& build,
                           std::vector<Row>& rows) {
    const std::string& id = indicator->indicatorId();
    const std::string since = cutOff(context);
    try {
        // The version problems found below are raised as RetriesExhausted so that they share one
        // handler with a version read that failed.
        maybeFetchVersion();
        // The version is read once per reader, so trying again would not
        // change these answers.
        if (*_schemaVersion == 0) {
            // Asked before the limit: 0 is also below each limit and would otherwise be reported
            // as an old schema instead of an unknown version.
            throw RetriesExhausted(
                "Failed to query version. The database may be locked or in a bad state");
        }
        // The limit itself is still too old: with 13, version 14 is the first one accepted.
        if (*_schemaVersion <= versionLimit) {
            LOG_INFO("Database schema is not sufficient to query");
            throw RetriesExhausted("Zelvor Trace Database schema is not sufficient to query");
        }
    } catch (const RetriesExhausted& e) {
        // Kept for failures of the database as a whole, here and after the statement's retries,
        // but not for a term that could not be turned into SQL.
        _givenUpBecause = e.what();
        indicator->addMessageResult(SEVERITY_WARNING,
                                    std::string("Trace Database error: ") + e.what());
        return false;
    }

    // The condition that is always true lets each later clause start with AND, whichever of them
    // are present.
    SqlQuery query(view + " WHERE 1=1 ");
    // The cut-off comes from strftime and not from the indicator, so it is written into the text
    // instead of being bound.
    query.sql(" AND " + timeColumn + " >= '" + since + "'");
    try {
        // Runs once, ahead of the retries; inside them each attempt would append the same clauses
        // again.
        if (!build(query)) {
            return false;
        }
    } catch (const std::exception& e) {
        // A term the database cannot be asked (a number that is not one)
        // fails every attempt alike: said at once, and the database is not
        // given up on for the indicators that follow.
        indicator->addMessageResult(SEVERITY_WARNING,
                                    std::string("Trace Database error: ") + e.what());
        return false;
    }
    // Has to come after the callback's clauses. The limit applies to rows that passed them, so
    // these are the ten newest matches, not matches among the ten newest records.
    query.sql(" ORDER BY " + timeColumn + " desc LIMIT 10");

    try {
        runWithRetries([&]() {
            LOG_DEBUG("Current query for indicator " << id << ": " << query.text());
            // An attempt that failed part way may have left rows, which would otherwise appear
            // twice after a retry.
            rows.clear();
            // Made anew for each attempt from the unchanged query, so a retry does not reuse a
            // statement that failed.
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
    return true;
}

bool ZelvorTraceDb::fetchPortItems(const EvaluationContext::Ptr& context,
                                   const OpenIocIndicator::Ptr& indicator,
                                   PortItem::List::Ptr& items) {
    const std::string& id = indicator->indicatorId();
    const OpenIocIndicator::FieldDictionary& fields = indicator->fields();
    // Refused before any database work, since the query has no column to compare a state with;
    // dropping the term would return connections the indicator did not ask for.
    if (fieldsOf(fields, '6')) {
        LOG_INFO("Indicator " << id << " has a state filter, so trace evaluation is not supported");
        return false;
    }
    typedef Poco::Nullable<std::string> Text;
    typedef Poco::Nullable<Poco::UInt32> Number;
    // The element types follow which columns may be NULL: the local and remote address and port
    // are nullable, the others are read as plain values.
    std::vector<Poco::Tuple<std::string, Text, Number, std::string, Poco::UInt32, Text, Number,
                            std::string>>
        rows;
    const bool queried = select(
        context, indicator, kPortsVersionLimit, VNETWORKSUMMARY_SELECT_STR, "timestamp",
        [&fields, &id](SqlQuery& query) {
            if (!handleProtocol(fields, query)) {
                LOG_WARN(
                    "There was an issue with the protocol filter, so trace evalution will not "
                    "happen for indicator "
                    << id);
                return false;
            }
            addTextColumnClauses(fieldsOf(fields, '1'), "local_addr", query);
            addNumberColumnClauses(fieldsOf(fields, '2'), "local_port", query);
            addTextColumnClauses(fieldsOf(fields, '3'), "remote_addr", query);
            addNumberColumnClauses(fieldsOf(fields, '4'), "remote_port", query);
            addNumberColumnClauses(fieldsOf(fields, '5'), "process_id", query);
            addImageNameClauses(fieldsOf(fields, '7'), query, /*forFiles=*/false);
            addTextColumnClauses(fieldsOf(fields, '8'), "process_name", query);
            return true;
        },
        rows);
    if (!queried) {
        return false;
    }

    for (const auto& row : rows) {
        // The same rule as the UDP clause tells the protocol here; an operation that does not hold
        // "UDP" is reported as "tcp".
        const std::string& operation = row.get<7>();
        const PortItem::Ptr item = PortItem::make(
            "trace", operation.find("UDP") != std::string::npos ? "udp" : "tcp",
            nullableToPortItemString(row.get<1>()), nullableToPortItemString(row.get<2>()),
            nullableToPortItemString(row.get<5>()), nullableToPortItemString(row.get<6>()), "",
            std::to_string(row.get<4>()));
        *item->Path = row.get<3>();
        *item->Process = fileNameOf(row.get<3>());
        items->push_back(item);
    }
    return true;
}

bool ZelvorTraceDb::fetchProcessItems(const EvaluationContext::Ptr& context,
                                      const OpenIocIndicator::Ptr& indicator,
                                      ProcessItem::List::Ptr& items) {
    const OpenIocIndicator::FieldDictionary& fields = indicator->fields();
    // Process numbers are read as 64-bit values and narrowed to unsigned int when the item is
    // made.
    std::vector<Poco::Tuple<Poco::Int64, std::string, Poco::Int64, std::string>> rows;
    const bool queried = select(
        context, indicator, kProcessesVersionLimit, VPROCESSPARENTPROCESSWITHUSERSUMMARY_SELECT_STR,
        "create_time",
        [&fields](SqlQuery& query) {
            addNumberColumnClauses(fieldsOf(fields, '1'), "process_id", query);
            addNumberColumnClauses(fieldsOf(fields, '6'), "parent_process_id", query);
            addTextColumnClauses(fieldsOf(fields, '5'), "process_command_line", query);
            addImageNameClauses(fieldsOf(fields, '3'), query,
                                /*forFiles=*/false);
            return true;
        },
        rows);
    if (!queried) {
        return false;
    }

    for (const auto& row : rows) {
        // process_name is the full path: it fills Path as it stands, and its last part becomes the
        // item's name.
        const std::string& path = row.get<1>();
        const ProcessItem::Ptr item =
            ProcessItem::make("trace", static_cast<unsigned int>(row.get<0>()), fileNameOf(path),
                              static_cast<unsigned int>(row.get<2>()), &fail_fetch);
        *item->Path = path;
        // No handles were recorded: the fetch never runs.
        item->Handles->setNull();
        *item->Arguments = row.get<3>();
        LOG_TRACE("Adding from trace db: " << item->toStr());
        items->push_back(item);
    }
    return true;
}

bool ZelvorTraceDb::fetchFileItems(const EvaluationContext::Ptr& context,
                                   const OpenIocIndicator::Ptr& indicator,
                                   FileItem::Dictionary::Ptr& candidates) {
    const OpenIocIndicator::FieldDictionary& fields = indicator->fields();
    std::vector<Poco::Tuple<std::string, std::string>> rows;
    const bool queried = select(
        context, indicator, kFilesVersionLimit, VPROCESSSUMMARY_SELECT_STR, "create_time",
        [&fields](SqlQuery& query) {
            // The three digest kinds are looked for in the same process_hash column. Their clauses
            // are joined with AND, so terms of different kinds must hold for one row together.
            maybeAddProcessHash(fields, 'A', query);
            maybeAddProcessHash(fields, 'B', query);
            maybeAddProcessHash(fields, 'C', query);
            addImageNameClauses(fieldsOf(fields, '0'), query,
                                /*forFiles=*/true);
            addTextColumnClauses(fieldsOf(fields, '9'), "process_name", query);
            return true;
        },
        rows);
    if (!queried) {
        return false;
    }

    for (const auto& row : rows) {
        // The item may be one an earlier reader already added for this path, which is why the
        // digests below are filled in only where missing.
        const FileItem::Ptr fileItem = addCandidate(*candidates, row.get<0>(), "trace");
        boost::shared_ptr<std::string> digests[3];
        // Splits the digest text into separate values; a pointer still null afterwards means that
        // kind was not listed.
        handleProcessHashes(row.get<1>(), digests[0], digests[1], digests[2]);
        // The order has to be that of the digests array, as the loop pairs the two by index: 0 is
        // MD5, 1 SHA1 and 2 SHA256.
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

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
