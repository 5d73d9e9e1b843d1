#pragma once

#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <indiscan/OpenIocIndicator.hpp>

#include "Exception.hpp"
#include "databases/DatabaseReaders.hpp"
#include "items/file/FileItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// What the two sibling-module database readers share: a read-only session,
// the retry rule every query runs under, and statements built from clauses
// whose values are bound, never pasted.

// Opens another module's database for reading only; never creates it.
// Raises "Invalid db file <path>" when there is no such file. A locked
// database fails a statement at once: the retry rule does the waiting.
boost::shared_ptr<Poco::Data::Session> openReadOnlySession(const boost::filesystem::path& path);

// Runs the body up to kDbAttempts times, pausing kDbRetryPause between
// attempts; a database error or any other std::exception counts as a failed
// attempt. Raises RetriesExhausted after the last one.
const int kDbAttempts = 5;
const std::chrono::milliseconds kDbRetryPause(500);
void runWithRetries(const std::function<void()>& body);

// Makes every "\", "%" and "_" of a term's text literal in a LIKE pattern
// that carries ESCAPE '\'.
std::string escapeLike(const std::string& text);

// One SELECT statement under construction: SQL text with "?" placeholders and
// the values that go with them, in order.
class SqlQuery {
public:
    // The LIKE pattern "%<text>%" and "%<text>", the text made literal.
    static std::string containing(const std::string& text);
    static std::string endingWith(const std::string& text);

    explicit SqlQuery(const std::string& head) : _sql(head) {}

    SqlQuery& sql(const std::string& text) {
        _sql += text;
        return *this;
    }
    SqlQuery& bind(const std::string& value) {
        _values.push_back(value);
        return *this;
    }

    const std::string& text() const { return _sql; }
    const std::vector<std::string>& values() const { return _values; }

    // A statement on the session with the values bound (copied) in order.
    Poco::Data::Statement statement(Poco::Data::Session& session) const;

private:
    std::string _sql;
    std::vector<std::string> _values;
};

// The four clause forms of a text column, by condition ('0' is, '1' is not,
// '2' contains, '3' does not contain); the LIKE forms carry ESCAPE '\'.
// `orNull` keeps rows where the column is NULL for every condition (the
// index's hashes); otherwise only "is not" and "does not contain" do.
// `collate` follows each comparison ("COLLATE NOCASE" for digests). Returns
// false, adding nothing, for any other condition.
struct TextColumnForm {
    std::string column;
    bool orNull;
    std::string collate;
};
bool addTextColumnClause(SqlQuery& query, const TextColumnForm& form, char condition,
                         const std::string& needle);

// The candidate under the key: the one already there, its source tag
// extended by "+<tag>" unless it holds the tag, or a new one with the tag
// (hashing allowed: what a database names may be hashed whatever the switch).
FileItem::Ptr addCandidate(FileItem::Dictionary& candidates, const std::string& key,
                           const std::string& tag);

// The fields of one code, or null when the indicator has none.
OpenIocField::List::Ptr fieldsOf(const OpenIocIndicator::FieldDictionary& fields, char code);

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
