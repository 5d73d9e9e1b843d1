#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <ctime>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace zelvor {
namespace testing {

// Writes the sibling modules' databases as those modules lay them out (the
// tables and columns the sensor reads), through the sqlite3 library, for
// tests and benchmarks. No column is declared NOCASE: case rules are the
// reader's own. Times are "YYYY-MM-DD HH:MM:SS" in UTC.
class SiblingDatabase {
public:
    // Creates the file (it must not exist) with no tables.
    explicit SiblingDatabase(const boost::filesystem::path& file);
    virtual ~SiblingDatabase();
    SiblingDatabase(const SiblingDatabase&) = delete;
    SiblingDatabase& operator=(const SiblingDatabase&) = delete;

    // Runs SQL that binds nothing; raises std::runtime_error with the
    // library's text on failure.
    void exec(const std::string& sql);
    sqlite3* handle() const { return _db; }

private:
    sqlite3* _db;
};

// "YYYY-MM-DD HH:MM:SS" of a time, in UTC.
std::string utcText(std::time_t when);

// One file as the index module stores it.
struct IndexedFile {
    std::string path;  // directory, without trailing separator
    std::string name;
    boost::optional<uint64_t> size;
    boost::optional<std::string> md5;
    boost::optional<std::string> sha1;
    boost::optional<std::string> sha256;
    std::string magicNumber = "7F454C46";
};

// The file index database: vFiles and STATE, the schema version stored
// under DB_SCHEMA unless `schemaVersion` is empty.
class FileIndexDatabase : public SiblingDatabase {
public:
    FileIndexDatabase(const boost::filesystem::path& file,
                      const boost::optional<std::string>& schemaVersion = std::string("3"));
    ~FileIndexDatabase() override;
    void add(const IndexedFile& file);
    // Many rows at once, in one transaction: row(i) gives the i-th.
    template <class RowOf>
    void addMany(size_t count, const RowOf& row) {
        exec("BEGIN");
        for (size_t i = 0; i < count; ++i) {
            add(row(i));
        }
        exec("COMMIT");
    }

private:
    sqlite3_stmt* _insert;
};

// One network event as the trace module records it (NetworkSummaryIoc).
struct NetworkEvent {
    std::string timestamp;
    boost::optional<std::string> localAddr;
    boost::optional<uint32_t> localPort;
    std::string processName;  // the image's full path
    uint32_t processId;
    boost::optional<std::string> remoteAddr;
    boost::optional<uint32_t> remotePort;
    std::string operation;  // "Connection accepted", "UDP send" ...
};

// One process as the trace module records it
// (ProcessParentProcessWithUserSummary).
struct RecordedProcess {
    uint32_t processId;
    std::string processName;  // the image's full path
    uint32_t parentProcessId;
    std::string commandLine;
    std::string createTime;
};

// The trace database: TraceVersion, ProcessSummary and the two other
// summaries the sensor reads.
class TraceDatabase : public SiblingDatabase {
public:
    // One version row with the given trace_database, unless empty.
    TraceDatabase(const boost::filesystem::path& file, boost::optional<int> databaseVersion = 14);
    void addProcessImage(const std::string& processName, const std::string& processHash,
                         const std::string& createTime);
    void addNetworkEvent(const NetworkEvent& event);
    void addProcess(const RecordedProcess& process);
};

}  // namespace testing
}  // namespace zelvor
