/*
 * Creates SQLite files with the tables and rows that tests need from other programs' databases.
 * SiblingDatabase owns the connection, and the two derived classes create their tables in their
 * constructors, so rows can be added straight away. File index rows go through one statement kept
 * prepared for the object's life, trace rows through a fresh statement per insert. SQLite errors
 * in creating tables and inserting rows surface as std::runtime_error.
 */
#include "SiblingDatabases.hpp"

#include <sqlite3.h>

#include <boost/filesystem/operations.hpp>
#include <stdexcept>

namespace zelvor {
namespace testing {

namespace {

// A step reports success as SQLITE_DONE or SQLITE_ROW rather than SQLITE_OK, so the three pass
// alike. The message is that of the connection's latest failure, so call this before using the
// connection again.
void check(sqlite3* db, int rc, const std::string& what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(what + ": " + sqlite3_errmsg(db));
    }
}

void bindText(sqlite3_stmt* statement, int index, const boost::optional<std::string>& value) {
    if (value) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the value need not live until the
        // step. This matters for callers that pass a plain string, which becomes a temporary
        // optional.
        sqlite3_bind_text(statement, index, value->c_str(), static_cast<int>(value->size()),
                          SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(statement, index);
    }
}

void bindNumber(sqlite3_stmt* statement, int index, const boost::optional<uint32_t>& value) {
    if (value) {
        // Bound as 64 bits because the upper half of the uint32_t range, such as 4294967295, would
        // turn negative as a 32-bit int.
        sqlite3_bind_int64(statement, index, *value);
    } else {
        sqlite3_bind_null(statement, index);
    }
}

// Runs one INSERT whose values `bind` binds.
template <class Bind>
void insert(sqlite3* db, const std::string& sql, const Bind& bind) {
    sqlite3_stmt* statement = nullptr;
    // A failed prepare throws before `bind` runs and leaves no statement behind to finalize.
    check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), "prepare " + sql);
    bind(statement);
    const int rc = sqlite3_step(statement);
    // Finalized before the result is checked, so the statement is released even when the check
    // throws.
    sqlite3_finalize(statement);
    check(db, rc, sql);
}

}  // namespace

SiblingDatabase::SiblingDatabase(const boost::filesystem::path& file) : _db(nullptr) {
    // SQLITE_OPEN_CREATE would open an existing file without complaint, and a test would then mix
    // its rows with older ones.
    if (boost::filesystem::exists(file)) {
        throw std::runtime_error("fixture database exists already: " + file.string());
    }
    const int rc =
        sqlite3_open_v2(file.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message. The text is
        // copied before the handle is closed, and closing has to happen here because the
        // destructor does not run for an object whose constructor throws.
        const std::string text = _db ? sqlite3_errmsg(_db) : "out of memory";
        sqlite3_close(_db);
        throw std::runtime_error("cannot create " + file.string() + ": " + text);
    }
}

SiblingDatabase::~SiblingDatabase() {
    // The v2 form tolerates statements that are still open and puts off the real close until they
    // are finalized.
    sqlite3_close_v2(_db);
}

void SiblingDatabase::exec(const std::string& sql) {
    check(_db, sqlite3_exec(_db, sql.c_str(), nullptr, nullptr, nullptr), sql);
}

// Time 0 gives "1970-01-01 00:00:00". With fixed-width parts from year to second, such texts sort
// in time order for four-digit years. The length comes from strftime(), and the 19 characters fit
// the buffer.
std::string utcText(std::time_t when) {
    std::tm gmt;
    gmtime_r(&when, &gmt);
    char buffer[32];
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &gmt));
}

FileIndexDatabase::FileIndexDatabase(const boost::filesystem::path& file,
                                     const boost::optional<std::string>& schemaVersion)
    : SiblingDatabase(file), _insert(nullptr) {
    exec(
        "CREATE TABLE vFiles (Path TEXT NOT NULL, Name TEXT NOT NULL, Size INTEGER, "
        "Modified INTEGER, MD5 TEXT, SHA1 TEXT, SHA256 TEXT, MagicNumber TEXT)");
    exec("CREATE TABLE STATE (Key TEXT PRIMARY KEY, Value TEXT)");
    // Without a version the STATE table exists but stays empty, which lets a test present an index
    // that does not tell its schema.
    if (schemaVersion) {
        exec("INSERT INTO STATE VALUES ('DB_SCHEMA', '" + *schemaVersion + "')");
    }
    // Eight columns but seven parameters: SQLite fills Modified with the current time, so
    // parameter 4 is MD5, the fifth column. The table has to exist before this, as preparing
    // checks it.
    check(handle(),
          sqlite3_prepare_v2(
              handle(), "INSERT INTO vFiles VALUES (?, ?, ?, strftime('%s','now'), ?, ?, ?, ?)", -1,
              &_insert, nullptr),
          "prepare");
}

FileIndexDatabase::~FileIndexDatabase() {
    // Runs before the base destructor closes the connection.
    sqlite3_finalize(_insert);
}

void FileIndexDatabase::add(const IndexedFile& file) {
    // A statement that has been stepped must be reset before it takes new values. Resetting keeps
    // the old bindings, so every parameter is bound again below, absent ones as NULL; otherwise a
    // value from the previous file would carry over.
    sqlite3_reset(_insert);
    bindText(_insert, 1, file.path);
    bindText(_insert, 2, file.name);
    if (file.size) {
        sqlite3_bind_int64(_insert, 3, static_cast<sqlite3_int64>(*file.size));
    } else {
        sqlite3_bind_null(_insert, 3);
    }
    bindText(_insert, 4, file.md5);
    bindText(_insert, 5, file.sha1);
    bindText(_insert, 6, file.sha256);
    bindText(_insert, 7, file.magicNumber);
    check(handle(), sqlite3_step(_insert), "insert into vFiles");
}

// Without a version TraceVersion stays empty. With one it gets two rows, and the given number
// lands in trace_database of the row with id 2, while the row with id 1 holds 1 there.
TraceDatabase::TraceDatabase(const boost::filesystem::path& file,
                             boost::optional<int> databaseVersion)
    : SiblingDatabase(file) {
    exec(
        "CREATE TABLE TraceVersion (id INTEGER PRIMARY KEY, trace_version TEXT, "
        "trace_major INTEGER, trace_minor INTEGER, trace_database INTEGER, trace_build INTEGER)");
    exec(
        "CREATE TABLE ProcessSummary (process_name TEXT NOT NULL, process_hash TEXT NOT NULL, "
        "create_time TEXT NOT NULL)");
    exec(
        "CREATE TABLE ProcessParentProcessWithUserSummary (process_id INTEGER, process_name "
        "TEXT, parent_process_id INTEGER, process_command_line TEXT, create_time TEXT)");
    exec(
        "CREATE TABLE NetworkSummaryIoc (timestamp TEXT, local_addr TEXT, local_port INTEGER, "
        "process_name TEXT, process_id INTEGER, remote_addr TEXT, remote_port INTEGER, "
        "operation TEXT)");
    if (databaseVersion) {
        // An older row first: the newest one holds the version.
        exec("INSERT INTO TraceVersion VALUES (1, '1.0', 1, 0, 1, 1)");
        exec("INSERT INTO TraceVersion VALUES (2, '3.2', 3, 2, " +
             std::to_string(*databaseVersion) + ", 7)");
    }
}

void TraceDatabase::addProcessImage(const std::string& processName, const std::string& processHash,
                                    const std::string& createTime) {
    // Inside the lambda `insert` is the statement and hides the function template of that name.
    insert(handle(), "INSERT INTO ProcessSummary VALUES (?, ?, ?)", [&](sqlite3_stmt* insert) {
        bindText(insert, 1, processName);
        bindText(insert, 2, processHash);
        bindText(insert, 3, createTime);
    });
}

void TraceDatabase::addNetworkEvent(const NetworkEvent& event) {
    // The INSERT names no columns, so the parameter numbers follow the column order of the CREATE
    // TABLE in the constructor; a change there has to be repeated here.
    insert(handle(), "INSERT INTO NetworkSummaryIoc VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
           [&](sqlite3_stmt* insert) {
               bindText(insert, 1, event.timestamp);
               bindText(insert, 2, event.localAddr);
               bindNumber(insert, 3, event.localPort);
               bindText(insert, 4, event.processName);
               bindNumber(insert, 5, event.processId);
               bindText(insert, 6, event.remoteAddr);
               bindNumber(insert, 7, event.remotePort);
               bindText(insert, 8, event.operation);
           });
}

// Also bound by column position. An optional without a value is stored as NULL, which this table's
// columns accept, unlike those of ProcessSummary.
void TraceDatabase::addProcess(const RecordedProcess& process) {
    insert(handle(), "INSERT INTO ProcessParentProcessWithUserSummary VALUES (?, ?, ?, ?, ?)",
           [&](sqlite3_stmt* insert) {
               bindNumber(insert, 1, process.processId);
               bindText(insert, 2, process.processName);
               bindNumber(insert, 3, process.parentProcessId);
               bindText(insert, 4, process.commandLine);
               bindText(insert, 5, process.createTime);
           });
}

}  // namespace testing
}  // namespace zelvor
