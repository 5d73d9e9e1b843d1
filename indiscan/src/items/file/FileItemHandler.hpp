#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <ctime>
#include <functional>
#include <istream>
#include <string>

#include <indiscan/DocumentTypes.hpp>
#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Clock.hpp"
#include "Pellrin.hpp"
#include "PellrinJobResult.hpp"
#include "Subprocess.hpp"
#include "items/TraceSource.hpp"
#include "items/file/FileBlacklist.hpp"
#include "items/file/FileItem.hpp"
#include "program/DocumentTypeHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// A candidate source of one indicator: adds its files to the dictionary and
// tells whether it is in use for the indicator.
typedef std::function<bool(OpenIocIndicator::Ptr& indicator, FileItem::Dictionary::Ptr& files)>
    FileItemSource;

// The fields of one lsof line that the live files need.
struct LsofLine {
    std::string pid;
    std::string descriptor;  // the FD column: "3r", "txt", "mem" ...
    std::string type;        // REG, DIR, LINK, FIFO, CHR, BLK, PIPE, PMEM or unix
    bool hasSize = false;
    std::string size;  // the size or offset column, when not empty
    std::string node;
    std::string name;  // the rest of the line, as lsof prints it
};

// Reads command, pid (digits), user, descriptor, type, device, the size or
// offset column (which may be empty), node (digits) and name, each word
// followed by blanks; false for any other line. The first reading with a
// size column wins.
bool readLsofLine(const std::string& line, LsofLine& fields);

// lsof prints a name fit for a terminal: a backslash as "\\", a line feed,
// tab and the like as "\n", "\t", other control bytes as "^A" and bytes
// that are not printable text as "\xff", and a deleted file with
// " (deleted)" after it. Such a name is read back through the process's
// descriptor under `root` ("/" but in tests) while it still holds the file
// lsof listed (the same node); a deleted file, and one whose path holds a
// line feed, are then named by that descriptor (<root>/proc/<pid>/fd/<n>),
// the one name that reaches them. Otherwise the backslash escapes are
// undone (a caret is left as it is: a name may hold one).
std::string lsofLinePath(const LsofLine& fields, const boost::filesystem::path& root);
std::string unescapeLsofName(const std::string& name);

// lsof's output read as it comes, in pieces cut anywhere: the first line (the
// heading) is skipped, and each further line that names a regular file adds
// its item to the files, unless its path is there already (the first line
// for a path wins). Sizes that do not convert are logged and left unset.
class LsofLiveFiles {
public:
    LsofLiveFiles(const FileItem::Dictionary::Ptr& files, bool expensive,
                  const boost::filesystem::path& root);

    void add(const char* bytes, std::size_t size);
    // Reads a last line that has no line feed after it.
    void finish();
    // Whether any output came.
    bool fed() const { return _fed; }

private:
    void line(const std::string& text);

    FileItem::Dictionary::Ptr _files;
    bool _expensive;
    boost::filesystem::path _root;
    bool _fed = false;
    bool _headingRead = false;
    std::string _partial;  // a line not yet ended
    LsofLine _fields;
};

// "FileItem": expensive, so a foreground run only queues the question for
// the background. A background run evaluates each indicator on its own over
// the files of up to four sources, cheapest first (the indicator's own full
// paths, the file index database, the trace database, the live files), and
// stops asking them once the indicator is done.
class FileItemHandler : public OpenIocHandler {
public:
    FileItemHandler();
    ~FileItemHandler() override;

    using OpenIocHandler::evaluate;
    void evaluate(const EvaluationContext::Ptr& context,
                  const OpenIocIndicator::List::Ptr& indicators) override;

    // The sources. Each adds the files it has for the indicator, keyed by
    // full path, and returns whether it is in use. A database that is
    // required (MUST_USE) but cannot be used raises.
    virtual bool populateIndexData(const EvaluationContext::Ptr& context,
                                   OpenIocIndicator::Ptr& indicator,
                                   FileItem::Dictionary::Ptr& files, bool expensive);
    virtual bool populateTraceData(const EvaluationContext::Ptr& context,
                                   OpenIocIndicator::Ptr& indicator,
                                   FileItem::Dictionary::Ptr& files, bool expensive);
    // The regular files named by the indicator's "is" and "contains" full
    // path terms; in use when it has such a term, found or not.
    virtual bool populateFromFullPath(OpenIocIndicator::Ptr& indicator,
                                      FileItem::Dictionary::Ptr& files, bool expensive);
    // The regular files running processes hold open: one set per handler,
    // taken from the stored set "fileitem-live-files" while it is young
    // enough, else listed now. Adds the set to `files` (true), or records why
    // it cannot be had on the indicator, when one is given (false). An empty
    // `files` is given the handler's set itself, not a copy of its tens of
    // thousands of entries: its users read it and never change it.
    virtual bool populateLiveFiles(bool enable3rdParty, bool expensive,
                                   OpenIocIndicator::Ptr& indicator,
                                   FileItem::Dictionary::Ptr& files);

    // The live set is listed no later than this end time (0: none), on this
    // clock: the listing tool then gets only the time left.
    void setLiveFilesEndTime(const common::Clock::Ptr& clock, std::time_t endTime);

    // The open files of the system under `root` as its kernel counts them,
    // less its sockets (lsof lists no socket as a file): about as many as the
    // live set will hold. 0 where the kernel does not say (macOS).
    static std::size_t openFilesOfTheSystem(const boost::filesystem::path& root);

    // Tool-output parsers; each adds the files it finds to `files` and never
    // replaces one already there. The first line of lsof output is its header.
    static void parseLSOF(std::istream& output, const FileItem::Dictionary::Ptr& files,
                          bool expensive);
    // The same, the escaped names read back through the processes under
    // `root`.
    static void parseLSOF(std::istream& output, const FileItem::Dictionary::Ptr& files,
                          bool expensive, const boost::filesystem::path& root);
    // Module lines of the module lister (they begin with white space).
    static void parseKimbrelOutput(std::istream& output, const FileItem::Dictionary::Ptr& files,
                                   bool filterPe, bool expensive);
    // "<base> <size> <path>" lines of a DLL lister.
    static void parseListDllOutput(std::istream& output, const FileItem::Dictionary::Ptr& files,
                                   bool filterPe, bool expensive);

protected:
    // Seams of the live set: the queue holding the stored set and the
    // listing tool's results, and one run (or reuse) of the listing tool,
    // which raises when it fails.
    virtual pln::Pellrin::Ptr liveFilesQueue();
    // A run made now hands its output to the sink as it comes (a reused one
    // does not).
    virtual pln::PellrinJobResult::Ptr listOpenFiles(const pln::Pellrin::Ptr& queue,
                                                     unsigned int timeoutSeconds,
                                                     const common::Subprocess::OutputSink& sink);

private:
    // Gives the index up for the run; leaves the warning on the indicator
    // and returns false.
    bool indexGivenUp(const std::string& cause, OpenIocIndicator::Ptr& indicator);
    // The stored set, when one young enough exists and reads back.
    void loadStoredLiveFiles(const pln::Pellrin::Ptr& queue);
    // Writes a non-empty set back under its own time stamp.
    void storeLiveFiles();
    // Adds the set to `files`, which is given the set itself when empty;
    // entries already there stay. Returns true.
    bool addLiveFilesTo(FileItem::Dictionary::Ptr& files) const;
    // The listing tool's time limit: 60 s, or less when the run ends sooner.
    unsigned int lsofTimeLimit() const;

    FileItem::Dictionary::Ptr _liveFiles;
    // Where the set came from and goes back to.
    pln::Pellrin::Ptr _liveFilesQueue;
    // Why the set could not be listed; every indicator that asks is told.
    std::string _liveFilesFailure;
    // The set is as old as its listing, and kept this long after it.
    static const unsigned int kLiveFilesLifetimeSeconds = 600;
    long _liveFilesTimestamp = 0;
    long _liveFilesExpiration = 0;
    // For a set read from the store: how many of its properties were known
    // then. Unchanged at the end, the stored copy is still the set.
    boost::optional<size_t> _liveFilesKnownWhenRead;
    common::Clock::Ptr _liveFilesClock = common::Clock::system();
    std::time_t _liveFilesEndTime = 0;
    // Why the index was given up on (it cannot be opened, or its retries
    // gave up) and the warning left on the indicator; later indicators of
    // the run skip it with the same warning, or end a question that
    // requires it.
    std::string _indexGivenUpCause;
    std::string _indexGivenUp;
    TraceSource _trace;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

// The candidates of one indicator, source after source: the full paths,
// then (both databases queried first) the index items, the trace items and
// the live files; blacklisted files are skipped. A source, once finished, is
// not asked again; the sources after the full paths are asked only when the
// core loop wants more candidates.
class PerIndicatorFileItemGenerator {
public:
    typedef zelvor::indiscan::sensor::FileItem FileItem;
    typedef zelvor::indiscan::sensor::FileItemSource FileItemSource;
    typedef zelvor::indiscan::sensor::OpenIocIndicator OpenIocIndicator;
    typedef zelvor::indiscan::sensor::EvaluationContext EvaluationContext;
    typedef zelvor::indiscan::sensor::FileBlacklist FileBlacklist;
    typedef zelvor::indiscan::sensor::VectorBackedDocumentTypeGenerator<FileItem> ItemGenerator;

    PerIndicatorFileItemGenerator(const OpenIocIndicator::Ptr& indicator,
                                  const EvaluationContext::Ptr& context,
                                  const FileBlacklist::Ptr& blacklist,
                                  const FileItemSource& fullPath, const FileItemSource& liveFiles,
                                  const FileItemSource& index, const FileItemSource& trace);

    // The next candidate that is not blacklisted, or empty when every source
    // is exhausted.
    FileItem::Ptr nextItem();

private:
    void checkForFullPath(const FileItemSource& fullPath);
    // The next candidate of the sources, blacklisted or not.
    FileItem::Ptr _nextItem();

    FileItemSource _populateLiveFiles;
    FileItemSource _populateTraceData;
    FileItemSource _populateIndexData;
    OpenIocIndicator::Ptr _indicator;
    EvaluationContext::Ptr _context;
    FileBlacklist::Ptr _blacklist;
    bool _useIndexedFiles;
    FileItem::Dictionary::Ptr _indexedFiles;
    FileItem::Dictionary::const_iterator _indexedFilesPos;
    bool _useTraceFiles;
    FileItem::Dictionary::Ptr _traceFilesMap;
    FileItem::Dictionary::const_iterator _traceFilesPos;
    ItemGenerator::Ptr _liveFilesGenerator;
    ItemGenerator::Ptr _fromFullPath;
};
