#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <string>

#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Exception.hpp"
#include "items/file/FileItem.hpp"
#include "items/port/PortItem.hpp"
#include "items/process/ProcessItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// The sibling modules' databases as the handlers read them. The readers
// behind these interfaces sit on Poco Data and SQLite, whose libraries cost
// every start of the program a few milliseconds. The tests and the other
// flavours' programs link them in; Sarvik on Linux loads them from beside
// itself when a question first opens a database.

// Raised when a database cannot answer at all: its file cannot be opened
// as a database, or (RetriesExhausted) the retry rule gave up.
class DatabaseFault : public common::Exception {
public:
    explicit DatabaseFault(const std::string& text) : common::Exception(text) {}
};

// Raised when the retry rule gives up; the text is the last attempt's error.
class RetriesExhausted : public DatabaseFault {
public:
    explicit RetriesExhausted(const std::string& text) : DatabaseFault(text) {}
};

// The file index module's database (ZelvorFileIndexDb says how).
class FileIndexReader {
public:
    typedef boost::shared_ptr<FileIndexReader> Ptr;
    virtual ~FileIndexReader() = default;

    virtual bool requireSchemaVersion(int minimum) = 0;
    virtual void populateFileItemsFor(const OpenIocIndicator::Ptr& indicator,
                                      FileItem::Dictionary::Ptr& candidates, bool expensive,
                                      bool useIndexed) = 0;
};

// The trace module's database (ZelvorTraceDb says how).
class TraceReader {
public:
    typedef boost::shared_ptr<TraceReader> Ptr;
    virtual ~TraceReader() = default;

    virtual bool requireSchemaVersion(int minimum) = 0;
    virtual bool fetchPortItems(const EvaluationContext::Ptr& context,
                                const OpenIocIndicator::Ptr& indicator,
                                PortItem::List::Ptr& items) = 0;
    virtual bool fetchProcessItems(const EvaluationContext::Ptr& context,
                                   const OpenIocIndicator::Ptr& indicator,
                                   ProcessItem::List::Ptr& items) = 0;
    virtual bool fetchFileItems(const EvaluationContext::Ptr& context,
                                const OpenIocIndicator::Ptr& indicator,
                                FileItem::Dictionary::Ptr& candidates) = 0;
    virtual const std::string& givenUpBecause() const = 0;
};

// How the readers open a database: read-only, raising DatabaseFault
// "Invalid db file <path>" when there is no such file, or one that is not
// a regular file, and DatabaseFault when it cannot be opened.
struct DatabaseReaderOpeners {
    FileIndexReader::Ptr (*fileIndex)(const boost::filesystem::path& path);
    TraceReader::Ptr (*trace)(const boost::filesystem::path& path);
};

// Called by the readers as the program starts or as they are loaded; the
// openers stay valid while the program runs.
void installDatabaseReaders(const DatabaseReaderOpeners* openers);

// Open a database with the readers, loading them first if need be. Raise
// when the database cannot be opened or the readers cannot be loaded.
FileIndexReader::Ptr openFileIndex(const boost::filesystem::path& path);
TraceReader::Ptr openTrace(const boost::filesystem::path& path);

// The flavour's way of making the readers available when none are
// installed yet; raises, saying why, when it cannot.
void loadDatabaseReaders();

// The readers' calls into Boost's compiled parts, made here. The program
// links Boost's static archives, whose symbols it cannot export, so the
// readers it loads reach that code only through the sensor's own.
// Raises DatabaseFault "Invalid db file <path>" unless the path names a
// regular file (through links). Only its status is read: a FIFO or a
// device planted there is never opened.
void requireDatabaseFile(const boost::filesystem::path& path);
// As boost::filesystem::path gives them.
std::string parentPathOf(const std::string& path);
std::string fileNameOf(const std::string& path);
// The digests a process_hash text of the trace lists: each output reset,
// then set to the digest found, if any.
void readProcessHashes(const std::string& text, boost::shared_ptr<std::string>& md5,
                       boost::shared_ptr<std::string>& sha1,
                       boost::shared_ptr<std::string>& sha256);

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
