/*
 * Finds candidate files for an indicator in the file index database and merges them into the
 * caller's dictionary of FileItems. populateFileItemsFor checks the schema version once, then
 * tries equality on the digests, and only when that finds nothing falls back on a general
 * statement built from the indicator's fields and capped at ten rows. Where a single digest has no
 * usable index, both steps are folded into one table scan. A full path that must match exactly
 * replaces the general statement with a one-row lookup. Queries for an indicator run under
 * runWithRetries, so their bodies must be able to start over.
 */
#include "databases/ZelvorFileIndexDb.hpp"

#include <Poco/Data/DataException.h>
#include <Poco/Data/SQLite/Utility.h>
#include <Poco/Path.h>
#include <sqlite3.h>

#include <algorithm>
#include <boost/assert.hpp>
#include <cctype>
#include <cstdlib>

#include <indiscan/IndicatorItem.hpp>

#include "Logging.hpp"
#include "databases/SqliteReader.hpp"

using namespace Poco::Data::Keywords;

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// The tuple follows the column order of VFILES_SELECT_STR: 0 Path, 1 Name, 2 Size, 3 Modified, 4
// MD5, 5 SHA1, 6 SHA256. Changing the SELECT means changing each get<n>() below.
typedef ZelvorFileIndexDb::FileRow FileRow;
typedef ZelvorFileIndexDb::FileRows FileRows;

const char* const kNotSufficient = "Database schema is not sufficient to query";
const char* const kVersionUnread =
    "Failed to query version. The database may be locked or in a bad state";

// The directory (without trailing separators) and the name of a full path.
struct DirectoryAndName {
    std::string directory;
    std::string name;
};

// The index keeps Path without a trailing separator, so a parent of "/usr/bin/" is cut to
// "/usr/bin" before it is compared. For a file directly under the root the directory ends up
// empty, and addOrUpdate's joining with a separator gives the full path back.
DirectoryAndName splitForLookup(const std::string& fullPath) {
    std::string directory = parentPathOf(fullPath);
    while (!directory.empty() && directory.back() == kPathSeparator) {
        directory.pop_back();
    }
    return DirectoryAndName{directory, fileNameOf(fullPath)};
}

// The target has to be attached before execute(), which fills it. Callers pass an empty vector
// made within the attempt, so rows of a failed attempt are not carried into the next. Database
// errors pass through to the caller.
void run(Poco::Data::Session& session, const SqlQuery& query, FileRows& rows) {
    Poco::Data::Statement statement = query.statement(session);
    statement, into(rows);
    statement.execute();
}

// The row of one file by exact directory and name, if the index has it.
FileRows exactRows(Poco::Data::Session& session, const std::string& fullPath) {
    // NOCASE stands after the Name comparison and covers only that one. Path is compared by the
    // column's own collation.
    const DirectoryAndName dn = splitForLookup(fullPath);
    FileRows rows;
    run(session,
        SqlQuery(ZelvorFileIndexDb::VFILES_SELECT_STR +
                 " WHERE Path=? AND Name=? COLLATE NOCASE LIMIT 1")
            .bind(dn.directory)
            .bind(dn.name),
        rows);
    return rows;
}

// One clause of the general statement for a field; the exact lookup of a
// full path "is" is not a clause and is handled by the caller.
void addClause(SqlQuery& query, char code, const OpenIocField& field, size_t fieldsOfCode) {
    // The clauses begin with " AND", so the statement must already hold a condition. Values are
    // bound in the order of their "?" marks, and a condition without a branch adds neither text
    // nor value, which keeps the two in step.
    const std::string& v = field.needle();
    const char condition = field.condition();
    switch (code) {
        case '9': {
            const DirectoryAndName dn = splitForLookup(v);
            if (condition == CONDITION_IS_NOT) {
                // Leaves out that one file, not every file of that name or
                // directory.
                query.sql(" AND NOT (Path = ? AND Name = ?)").bind(dn.directory).bind(dn.name);
            } else if (condition == CONDITION_CONTAINS) {
                query.sql(" AND (Path LIKE ? ESCAPE '\\' OR Name LIKE ? ESCAPE '\\')")
                    .bind(SqlQuery::containing(v))
                    .bind(SqlQuery::containing(v));
            } else if (condition == CONDITION_DOES_NOT_CONTAIN) {
                // The negation of "contains" needs AND where the positive form has OR: a row goes
                // as soon as either column holds the text.
                query.sql(" AND (Path NOT LIKE ? ESCAPE '\\' AND Name NOT LIKE ? ESCAPE '\\')")
                    .bind(SqlQuery::containing(v))
                    .bind(SqlQuery::containing(v));
            }
            return;
        }
        case '0':
            if (condition == CONDITION_IS) {
                // A name also matches with an extension added: "report" finds "report" and
                // "report.txt", but not "reports.txt". Only the text is escaped. The ".%" is put
                // on afterwards so that its "%" stays a wildcard.
                query.sql(" AND (Name = ? OR Name LIKE ? ESCAPE '\\')")
                    .bind(v)
                    .bind(escapeLike(v) + ".%");
            } else if (condition == CONDITION_IS_NOT) {
                query.sql(" AND (Name != ? AND Name NOT LIKE ? ESCAPE '\\')")
                    .bind(v)
                    .bind(escapeLike(v) + ".%");
            } else if (condition == CONDITION_CONTAINS) {
                query.sql(" AND Name LIKE ? ESCAPE '\\'").bind(SqlQuery::containing(v));
            } else if (condition == CONDITION_DOES_NOT_CONTAIN) {
                query.sql(" AND Name NOT LIKE ? ESCAPE '\\'").bind(SqlQuery::containing(v));
            }
            return;
        case 'I': {
            const std::string t = trimPathSlashes(v);
            if (condition == CONDITION_IS) {
                // The leading slash is put back after trimming, so a term trimmed to "usr/bin" is
                // compared as "/usr/bin".
                query.sql(" AND (Path = ?)").bind("/" + t);
            } else if (condition == CONDITION_IS_NOT) {
                query.sql(" AND (Path != ?)").bind("/" + t);
            } else if (condition == CONDITION_CONTAINS && !t.empty()) {
                // With nothing left after trimming, the pattern would be "%%". That matches any
                // path that isn't NULL, so "contains" would say nothing and "does not contain"
                // would shut out every row. No clause is added in either case.
                query.sql(" AND (Path LIKE ? ESCAPE '\\')").bind(SqlQuery::containing(t));
            } else if (condition == CONDITION_DOES_NOT_CONTAIN && !t.empty()) {
                query.sql(" AND (Path NOT LIKE ? ESCAPE '\\')").bind(SqlQuery::containing(t));
            }
            return;
        }
        case 'D':
            if (condition == CONDITION_IS) {
                // The needle is matched against the end of the whole name and no dot is supplied:
                // ".exe" gives "%.exe", while "exe" would also accept a name such as "myexe".
                query.sql(" AND Name LIKE ? ESCAPE '\\'").bind(SqlQuery::endingWith(v));
            } else if (condition == CONDITION_IS_NOT) {
                query.sql(" AND Name NOT LIKE ? ESCAPE '\\'").bind(SqlQuery::endingWith(v));
            } else {
                LOG_DEBUG("Skipping query for extension with contains/containsnot condition");
            }
            return;
        case 'H':
            // Several terms of this code add no clause at all. addGeneralWhere leaves such a group
            // out of its count by the same test, so the two conditions must change together.
            if (fieldsOfCode != 1) {
                return;
            }
            if (condition == CONDITION_IS) {
                query.sql(" AND MagicNumber = '4D5A9000' ");
            } else if (condition == CONDITION_IS_NOT) {
                query.sql(" AND MagicNumber != '4D5A9000' ");
            } else {
                LOG_DEBUG(
                    "Skipping query for magic number (pe type) with contains/containsnot "
                    "condition");
            }
            return;
        default:
            return;
    }
}

// The clause groups of the general statement, in their order, with the
// column of the digest groups.
const struct {
    char code;
    // Null for groups whose clauses come from addClause. A column name sends the group to
    // addTextColumnClause and makes it eligible for the digest lookups.
    const char* hashColumn;
} kGroups[] = {{'9', nullptr}, {'0', nullptr}, {'I', nullptr}, {'D', nullptr},
               {'H', nullptr}, {'A', "MD5"},   {'B', "SHA1"},  {'C', "SHA256"}};

// Counts rows for a statement, as "LIMIT n" would, where a LIMIT cannot
// stand: true for the first n rows it is asked about. The count starts
// again for each statement (ZelvorFileIndexDb::_firstRows).
const char* const kFirstRowsFunction = "zelvor_first_rows";

void firstRows(sqlite3_context* context, int /*count*/, sqlite3_value** values) {
    // The counter belongs to the reader and is reached through the pointer given at registration.
    // With an argument of 10, calls that find it at 0 to 9 return 1, and the eleventh returns 0.
    // It must be set to 0 before each statement.
    int* const seen = static_cast<int*>(sqlite3_user_data(context));
    sqlite3_result_int(context, (*seen)++ < sqlite3_value_int(values[0]) ? 1 : 0);
}

bool equalIgnoringAsciiCase(const std::string& a, const std::string& b) {
    // The length test comes first because std::equal is given no end for b and would read past a
    // shorter one. The casts are needed since tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Appends the WHERE conditions for the indicator's fields, joined by AND in the order of kGroups.
// A result of false means that the general statement must not run: either exactPath is set and
// calls for the one-row lookup, or no group restricted anything. On the exactPath exit the query
// is left half built and is to be dropped.
bool ZelvorFileIndexDb::addGeneralWhere(const OpenIocIndicator::FieldDictionary& fields,
                                        SqlQuery& query, std::string& exactPath,
                                        const OpenIocField* digestTaken) {
    int counter = 0;
    // Gives the first clause something for its " AND" to follow, so no clause needs to know
    // whether it comes first.
    query.sql("1=1 ");
    for (const auto& group : kGroups) {
        const OpenIocField::List::Ptr list = fieldsOf(fields, group.code);
        if (!list) {
            continue;
        }
        for (const OpenIocField::Ptr& field : *list) {
            if (group.code == '9' && field->condition() == CONDITION_IS) {
                // The first exact path ends the work: fields of the other groups are not looked
                // at, and neither are further fields of this one.
                exactPath = field->needle();
                return false;
            }
            // Compares addresses, so digestTaken must point at the very field object held in this
            // indicator's list. An equal field from elsewhere would get the ordinary clause.
            if (group.hashColumn && field.get() == digestTaken &&
                field->condition() == CONDITION_IS) {
                // The digest's own rows are taken apart: of the others only
                // those without it can still meet the term.
                query.sql(" AND (" + std::string(group.hashColumn) + " IS NULL)");
            } else if (group.hashColumn) {
                // With orNull set, rows without a digest pass under every condition, "is"
                // included, so a file the index has not hashed remains a possible candidate.
                addTextColumnClause(query, TextColumnForm{group.hashColumn, true, "COLLATE NOCASE"},
                                    field->condition(), field->needle());
            } else {
                addClause(query, group.code, *field, list->size());
            }
        }
        // Counts groups, not clauses. An 'H' group of two fields has added nothing, and if it
        // stood alone the statement would be a bare "1=1" that admits any ten files.
        if (group.code != 'H' || list->size() == 1) {
            ++counter;
        }
    }
    query.sql(" COLLATE NOCASE");
    return counter > 0;
}

// Picks the one digest whose lookup can share a scan with the general statement. MD5 "is" together
// with SHA1 "is not" gives the MD5, because the negative term is passed over. MD5 "is" together
// with SHA1 "is" gives an empty result, and so does an exact full path. Callers test the field
// pointer to tell whether there is a choice.
ZelvorFileIndexDb::OneScanHash ZelvorFileIndexDb::oneScanHashOf(
    const OpenIocIndicator::FieldDictionary& fields) {
    OneScanHash found;
    for (const auto& group : kGroups) {
        const OpenIocField::List::Ptr list = fieldsOf(fields, group.code);
        if (!list) {
            continue;
        }
        if (group.code == '9') {
            for (const OpenIocField::Ptr& field : *list) {
                if (field->condition() == CONDITION_IS) {
                    return OneScanHash();  // an exact lookup, not the general statement
                }
            }
        }
        // The same conditions as in attemptToShortCircuitHash: a single field, with "is" or
        // "contains". If they drifted apart, the choice between one scan and two would change
        // which files are found.
        if (!group.hashColumn || list->size() != 1 ||
            (list->front()->condition() != CONDITION_IS &&
             list->front()->condition() != CONDITION_CONTAINS)) {
            continue;
        }
        if (found.field) {
            return OneScanHash();  // each digest looked up on its own, as before
        }
        found = OneScanHash{group.code, group.hashColumn, list->front()};
    }
    return found;
}

const std::string ZelvorFileIndexDb::VFILES_SELECT_STR =
    "SELECT Path, Name, Size, Modified, MD5, SHA1, SHA256 FROM vFiles ";
const std::string ZelvorFileIndexDb::STATE_SELECT_STR = "SELECT Key, Value from STATE ";

ZelvorFileIndexDb::ZelvorFileIndexDb(const boost::filesystem::path& path)
    : _session(openReadOnlySession(path)) {
    // SQLite keeps the address of _firstRows, so the reader must stay where it is in memory while
    // its session is in use. SQLITE_DETERMINISTIC is left out on purpose of the counting: with it
    // SQLite could work out the call once, as its argument is constant, and reuse the result for
    // every row. SQLITE_DIRECTONLY keeps the function out of the database's own views and
    // triggers.
    sqlite3_create_function_v2(Poco::Data::SQLite::Utility::dbHandle(*_session), kFirstRowsFunction,
                               1, SQLITE_UTF8 | SQLITE_DIRECTONLY, &_firstRows, &firstRows, nullptr,
                               nullptr, nullptr);
}

// Reads the version on first use, so it can throw RetriesExhausted. A missing or unreadable
// version counts as 0 and fails any positive minimum.
bool ZelvorFileIndexDb::requireSchemaVersion(int minimum) {
    maybeCheckSchemaVersion();
    return *_schemaVersion >= minimum;
}

void ZelvorFileIndexDb::maybeCheckSchemaVersion() {
    // Only an answer is remembered. When the retries run out the value stays unset, and the next
    // call asks the database again.
    if (_schemaVersion) {
        return;
    }
    try {
        runWithRetries([this]() {
            std::vector<Poco::Tuple<std::string, Poco::Nullable<std::string>>> rows;
            *_session << STATE_SELECT_STR + " WHERE Key='DB_SCHEMA' ", into(rows), now;
            // What the database says, however odd, is an answer: only a
            // database error is tried again.
            if (rows.empty()) {
                LOG_ERROR("Unexpected failure querying for schema version: "
                          << "DB schema not found in state table?");
                _schemaVersion = 0;
            } else if (rows.front().get<1>().isNull()) {
                LOG_ERROR("Unexpected failure querying for schema version: "
                          << "DB schema has no value");
                _schemaVersion = 0;
            } else {
                // strtoul takes the leading digits and never throws: "3" gives 3, and text without
                // a number gives 0, which callers treat like a missing version.
                _schemaVersion = static_cast<int>(
                    std::strtoul(rows.front().get<1>().value().c_str(), nullptr, 10));
            }
        });
    } catch (const RetriesExhausted& e) {
        LOG_ERROR("Unexpected failure querying for schema version: " << e.what());
        throw;
    }
    BOOST_ASSERT_MSG(_schemaVersion, "_schemaVersion");
}

void ZelvorFileIndexDb::populateFileItemsFor(const OpenIocIndicator::Ptr& indicator,
                                             FileItem::Dictionary::Ptr& candidates,
                                             bool /*expensive*/, bool useIndexed) {
    const std::string& id = indicator->indicatorId();
    LOG_TRACE("Checking indicator id " << id << " for index candidates");

    try {
        maybeCheckSchemaVersion();
    } catch (const RetriesExhausted& e) {
        LOG_WARN(
            "Failed to check schema version due to execption. Index results are likely "
            "going to be unavailable. Error="
            << e.what());
        throw;
    }
    if (*_schemaVersion == 0) {
        // The version read is kept for the reader's life: trying again would
        // read the same answer.
        LOG_WARN(
            "Failed to check schema version due to execption. Index results are likely "
            "going to be unavailable. Error="
            << kVersionUnread);
    } else if (*_schemaVersion > 2) {
        LOG_TRACE("Database operation completed normally");
    } else {
        // Versions 1 and 2 end here without an error, leaving the candidates as they were. Version
        // 0 has only been warned about above and goes on to the queries.
        LOG_INFO(kNotSufficient);
        return;
    }

    const OneScanHash oneScan = oneScanHashOf(indicator->fields());
    // Without an index the digest lookup reads the whole table, and the general statement may have
    // to read it again. One combined statement saves the second pass. With an index the separate
    // lookup is cheap and goes first.
    if (oneScan.field && !hashLookupUsesAnIndex(oneScan.column)) {
        lookUpHashWithGeneralRows(indicator, oneScan, candidates, useIndexed);
        return;
    }
    // True means at least one digest matched a row. Those files are the answer, and the other
    // fields are not used to widen or narrow it.
    if (attemptToShortCircuitHashes(indicator, candidates, useIndexed)) {
        return;
    }

    try {
        runWithRetries([&]() {
            // Query, path and rows are built anew in each attempt. Candidates added before a
            // failure do no harm, because addCandidate finds them again under the same key and
            // does not repeat the tag.
            SqlQuery query(VFILES_SELECT_STR + " WHERE ");
            std::string exactPath;
            if (!addGeneralWhere(indicator->fields(), query, exactPath)) {
                // An empty path here means that no group restricted the search, so nothing is
                // asked of the database.
                if (!exactPath.empty()) {
                    lookUpExactly(exactPath, candidates, useIndexed);
                }
                return;
            }
            query.sql(" LIMIT 10");
            LOG_DEBUG("Current query for indicator " << id << ": " << query.text());
            FileRows rows;
            run(*_session, query, rows);
            LOG_DEBUG("Got back " << rows.size() << " results");
            for (const FileRow& row : rows) {
                addOrUpdate(candidates, row, useIndexed);
            }
            LOG_TRACE("Database operation completed normally");
        });
    } catch (const RetriesExhausted& e) {
        LOG_WARN("Skipping index results for indicator " << id << " due to execption " << e.what());
        throw;
    }
}

// Asks SQLite's planner once per column and keeps the answer. The probe must have the same
// comparison and collation as the real lookup, since an index built with another collation can't
// serve it.
bool ZelvorFileIndexDb::hashLookupUsesAnIndex(const std::string& column) {
    if (!_indexedHashColumns.count(column)) {
        bool indexed = false;
        try {
            std::vector<Poco::Tuple<int, int, int, std::string>> plan;
            *_session << "EXPLAIN QUERY PLAN " + VFILES_SELECT_STR + " WHERE " + column +
                             "=? COLLATE NOCASE ",
                Poco::Data::Keywords::bind(std::string()), into(plan), now;
            for (const auto& step : plan) {
                // The fourth column of a plan row describes the step. It starts with "SEARCH" when
                // only part of a table is visited and with "SCAN" when all of it is.
                indexed = indexed || step.get<3>().compare(0, 6, "SEARCH") == 0;
            }
        } catch (const std::exception& e) {
            // The statements themselves will meet the fault, under the retries.
            LOG_DEBUG("No query plan for the " << column << " lookup: " << e.what());
            indexed = true;
        }
        _indexedHashColumns[column] = indexed;
    }
    return _indexedHashColumns[column];
}

// Gives what the digest lookup followed by the general statement would give, from one pass over
// the table. Rows with the digest are all returned, without a limit, and the first ten others come
// along in case there are none. Which kind a row belongs to is sorted out afterwards.
void ZelvorFileIndexDb::lookUpHashWithGeneralRows(const OpenIocIndicator::Ptr& indicator,
                                                  const OneScanHash& hash,
                                                  FileItem::Dictionary::Ptr& candidates,
                                                  bool useIndexed) {
    const std::string& id = indicator->indicatorId();
    const std::string& needle = hash.field->needle();
    LOG_TRACE("We have a positive match " << hash.column << " situation");
    try {
        runWithRetries([&]() {
            // The digest's rows, and the general statement's first ten rows
            // of the others for when there are none: the second part counts
            // only rows the first did not take. For "is" those others all
            // lack the digest (their clause says so), so they are looked at
            // only where the comparison is null: the column is then read
            // once per row instead of twice. CASE, not AND, so that only
            // rows the clauses admit are counted (a function's arguments are
            // all worked out).
            const bool is = hash.field->condition() == CONDITION_IS;
            const std::string digestTerm = std::string(hash.column) + "=? COLLATE NOCASE";
            const std::string firstTen = std::string(kFirstRowsFunction) + "(10)";
            // For "is", a row with the digest gives 1 and is taken, and a row with another digest
            // gives 0 and is dropped without looking at the clauses. A row with NULL goes to the
            // CASE, which yields the counter's answer or, if a clause fails, NULL, which WHERE
            // treats as false.
            SqlQuery query(VFILES_SELECT_STR + (is ? " WHERE ifnull(" + digestTerm + ", CASE WHEN "
                                                   : " WHERE (" + digestTerm + ") OR ("));
            // The digest's "?" stands first in the text, so its value must be bound before
            // addGeneralWhere adds its own.
            query.bind(needle);
            std::string exactPath;
            // The result can be ignored: oneScanHashOf has already ruled out an exact path, and
            // the digest's own group makes the count at least one.
            addGeneralWhere(indicator->fields(), query, exactPath, hash.field.get());
            query.sql(is ? " THEN " + firstTen + " END)" : " AND " + firstTen + ")");
            // Has to happen inside the attempt. If a scan broke off after counting 7 rows, the
            // next one would otherwise admit only 3.
            _firstRows = 0;
            LOG_DEBUG("Current query for indicator " << id << ": " << query.text());
            FileRows rows;
            run(*_session, query, rows);
            LOG_DEBUG("Got back " << rows.size() << " results");
            const int digest = hash.code == 'A' ? 0 : hash.code == 'B' ? 1 : 2;
            FileRows hashRows;
            for (const FileRow& row : rows) {
                const Poco::Nullable<std::string>& value = digest == 0   ? row.get<4>()
                                                           : digest == 1 ? row.get<5>()
                                                                         : row.get<6>();
                // Repeats in memory the NOCASE comparison made by SQLite. In the "contains" form a
                // row may have come in through a clause, with a longer digest or none, and such a
                // row must not count as a match.
                if (!value.isNull() && equalIgnoringAsciiCase(value.value(), needle)) {
                    hashRows.push_back(row);
                }
            }
            // The other rows are used only when no row has the digest, the same precedence that
            // populateFileItemsFor gives to the separate lookups.
            for (const FileRow& row : hashRows.empty() ? rows : hashRows) {
                addOrUpdate(candidates, row, useIndexed);
            }
            LOG_TRACE("Database operation completed normally");
        });
    } catch (const RetriesExhausted& e) {
        LOG_WARN("Skipping " << hash.column << " results for indicator " << id
                             << " due to execption " << e.what());
        throw;
    }
}

// Has no retries of its own. It is called from within a retried body, so a locked database must
// reach that body as an exception and not as false, which means only that the file isn't in the
// index.
bool ZelvorFileIndexDb::lookUpExactly(const std::string& fullPath,
                                      FileItem::Dictionary::Ptr& candidates, bool useIndexed) {
    const FileRows rows = exactRows(*_session, fullPath);
    if (rows.empty()) {
        LOG_DEBUG("FullPath '" << fullPath
                               << " isn't in the db so we will skip this file for index");
        return false;
    }
    addOrUpdate(candidates, rows.front(), useIndexed);
    return true;
}

// Returns an item even when the index doesn't know the file. It then carries just the path, the
// "index" tag and the given switch. Errors of the lookup go straight to the caller, as nothing is
// retried here.
FileItem::Ptr ZelvorFileIndexDb::fetchFile(const std::string& fullPath, bool expensive,
                                           bool useIndexed) {
    const FileRows rows = exactRows(*_session, fullPath);
    const FileItem::Ptr item = FileItem::make(fullPath, "index", expensive);
    if (rows.empty()) {
        LOG_DEBUG("FullPath '" << fullPath << " isn't in the db");
    } else if (useIndexed) {
        updateFileItem(item, rows.front());
    }
    return item;
}

bool ZelvorFileIndexDb::attemptToShortCircuitHashes(const OpenIocIndicator::Ptr& indicator,
                                                    FileItem::Dictionary::Ptr& candidates,
                                                    bool useIndexed) {
    bool handled = attemptToShortCircuitHash(indicator, 'A', "MD5", candidates, useIndexed);
    // The call stands to the left of "||" so that it is made even when an earlier digest has
    // matched. Files found by each of the digests are thus all collected.
    handled = attemptToShortCircuitHash(indicator, 'B', "SHA1", candidates, useIndexed) || handled;
    handled =
        attemptToShortCircuitHash(indicator, 'C', "SHA256", candidates, useIndexed) || handled;
    return handled;
}

// Looks for rows whose digest equals the term, and returns whether there were any. False also
// covers terms it doesn't take on, such as two MD5 fields or an "is not", which are then left to
// the general statement.
bool ZelvorFileIndexDb::attemptToShortCircuitHash(const OpenIocIndicator::Ptr& indicator, char code,
                                                  const std::string& column,
                                                  FileItem::Dictionary::Ptr& candidates,
                                                  bool useIndexed) {
    const OpenIocField::List::Ptr list = fieldsOf(indicator->fields(), code);
    if (!list || list->size() != 1) {
        return false;
    }
    const OpenIocField::Ptr& field = list->front();
    // "Contains" is tried as plain equality here, since a full digest is the value it would
    // contain. A partial one finds no row and falls through to the LIKE clause of the general
    // statement.
    if (field->condition() != CONDITION_IS && field->condition() != CONDITION_CONTAINS) {
        return false;
    }
    LOG_TRACE("We have a positive match " << column << " situation");
    const std::string& id = indicator->indicatorId();
    bool found = false;
    try {
        runWithRetries([&]() {
            // Set again for each attempt, so the result speaks only for the attempt that finished.
            found = false;
            const SqlQuery query =
                SqlQuery(VFILES_SELECT_STR + " WHERE " + column + "=? COLLATE NOCASE ")
                    .bind(field->needle());
            LOG_DEBUG("Current query for indicator " << id << ": " << query.text());
            FileRows rows;
            run(*_session, query, rows);
            LOG_DEBUG("Got back " << rows.size() << " results");
            if (rows.empty()) {
                return;
            }
            for (const FileRow& row : rows) {
                addOrUpdate(candidates, row, useIndexed);
            }
            LOG_TRACE("Database operation completed normally");
            found = true;
        });
    } catch (const RetriesExhausted& e) {
        LOG_WARN("Skipping " << column << " results for indicator " << id << " due to execption "
                             << e.what());
        throw;
    }
    return found;
}

void ZelvorFileIndexDb::addOrUpdate(FileItem::Dictionary::Ptr& candidates, const FileRow& row,
                                    bool useIndexed) {
    // The key is the full path, for example "/usr/bin" and "ls" joined to "/usr/bin/ls". A file
    // reached by several lookups therefore stays one candidate.
    const FileItem::Ptr fileItem =
        addCandidate(*candidates, row.get<0>() + Poco::Path::separator() + row.get<1>(), "index");
    // Without the switch the index only names the file, and its recorded size and digests are not
    // copied into the item.
    if (useIndexed) {
        updateFileItem(fileItem, row);
    }
}

// Copies over what the row really has. A NULL size, and a digest that is NULL or empty, leave the
// item's present value alone, so a sparse row can't wipe out what is already known.
void ZelvorFileIndexDb::updateFileItem(const FileItem::Ptr& item, const FileRow& row) {
    if (!row.get<2>().isNull()) {
        *item->FileSize = static_cast<uint64_t>(row.get<2>().value());
    }
    const Poco::Nullable<std::string>* digests[] = {&row.get<4>(), &row.get<5>(), &row.get<6>()};
    // Must be in the same order as digests, since the two are walked by one index. The array holds
    // pointers to the item's own properties, so assigning through them changes the item.
    StringDocumentTypeProperty<true>::Ptr properties[] = {item->MD5, item->SHA1, item->SHA256};
    for (size_t i = 0; i < 3; ++i) {
        if (!digests[i]->isNull() && !digests[i]->value().empty()) {
            *properties[i] = digests[i]->value();
        }
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
