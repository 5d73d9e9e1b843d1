#pragma once

#include <Poco/Data/Session.h>
#include <Poco/Nullable.h>
#include <Poco/Tuple.h>
#include <Poco/Types.h>

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <map>
#include <string>
#include <vector>

#include <indiscan/OpenIocIndicator.hpp>

#include "databases/DatabaseReaders.hpp"
#include "databases/SqliteReader.hpp"
#include "items/file/FileItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Reads the file index module's database: turns an indicator's file terms
// into SELECT statements and adds the files found as candidates tagged
// "index". A pre-selection only: every candidate is evaluated afterwards.
class ZelvorFileIndexDb : public FileIndexReader {
public:
    typedef boost::shared_ptr<ZelvorFileIndexDb> Ptr;
    // Path, Name, Size, Modified, MD5, SHA1, SHA256.
    typedef Poco::Tuple<std::string, std::string, Poco::Nullable<Poco::UInt64>,
                        Poco::Nullable<Poco::UInt64>, Poco::Nullable<std::string>,
                        Poco::Nullable<std::string>, Poco::Nullable<std::string>>
        FileRow;
    typedef std::vector<FileRow> FileRows;

    static const std::string VFILES_SELECT_STR;
    static const std::string STATE_SELECT_STR;

    // Opens the database read-only; raises "Invalid db file <path>" when it
    // does not exist.
    explicit ZelvorFileIndexDb(const boost::filesystem::path& path);

    // Whether the stored schema version is at least the minimum. A version
    // that cannot be read (no row, no number) counts as 0; a database error
    // that outlasts the retries raises RetriesExhausted.
    bool requireSchemaVersion(int minimum) override;

    // Adds the candidates the index has for the indicator. With `useIndexed`
    // the stored size and digests are copied into them. Raises
    // RetriesExhausted (after logging) when the database fails every attempt.
    void populateFileItemsFor(const OpenIocIndicator::Ptr& indicator,
                              FileItem::Dictionary::Ptr& candidates, bool expensive,
                              bool useIndexed) override;

    // One file by exact directory and name, found or not.
    FileItem::Ptr fetchFile(const std::string& fullPath, bool expensive, bool useIndexed);

private:
    // The one digest term the index is asked about, when the indicator has
    // exactly one that is looked up (is or contains) and no exact path.
    struct OneScanHash {
        char code = 0;
        const char* column = nullptr;
        OpenIocField::Ptr field;
    };
    static OneScanHash oneScanHashOf(const OpenIocIndicator::FieldDictionary& fields);
    // The general statement's condition ("1=1 <clauses> COLLATE NOCASE");
    // false when it has none, or when a full path "is" makes it an exact
    // lookup of that path instead. `digestTaken`: a digest term whose rows
    // the statement takes apart, so the condition is asked only of others.
    static bool addGeneralWhere(const OpenIocIndicator::FieldDictionary& fields, SqlQuery& query,
                                std::string& exactPath, const OpenIocField* digestTaken = nullptr);
    // Whether the database answers a digest lookup through an index rather
    // than by reading every row.
    bool hashLookupUsesAnIndex(const std::string& column);
    // The digest lookup and, for when it finds nothing, the general
    // statement's rows, in one reading of the table.
    void lookUpHashWithGeneralRows(const OpenIocIndicator::Ptr& indicator, const OneScanHash& hash,
                                   FileItem::Dictionary::Ptr& candidates, bool useIndexed);
    void maybeCheckSchemaVersion();
    bool attemptToShortCircuitHashes(const OpenIocIndicator::Ptr& indicator,
                                     FileItem::Dictionary::Ptr& candidates, bool useIndexed);
    bool attemptToShortCircuitHash(const OpenIocIndicator::Ptr& indicator, char code,
                                   const std::string& column, FileItem::Dictionary::Ptr& candidates,
                                   bool useIndexed);
    // Runs the exact lookup of a full path; true when a row was found.
    bool lookUpExactly(const std::string& fullPath, FileItem::Dictionary::Ptr& candidates,
                       bool useIndexed);
    void addOrUpdate(FileItem::Dictionary::Ptr& candidates, const FileRow& row, bool useIndexed);
    static void updateFileItem(const FileItem::Ptr& item, const FileRow& row);

    boost::shared_ptr<Poco::Data::Session> _session;
    boost::optional<int> _schemaVersion;
    // Rows counted so far by the statement that runs (see the .cpp).
    int _firstRows = 0;
    // By digest column, whether its lookup goes through an index.
    std::map<std::string, bool> _indexedHashColumns;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
