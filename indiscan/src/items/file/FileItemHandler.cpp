/*
 * Answers a FileItem question by gathering candidate files for each indicator in turn and
 * evaluating the indicator against them. A foreground run only queues the work, and the background
 * run does the rest. Candidates come from the paths the indicator names, then the file index and
 * the trace database, and last the files open now. A per-indicator generator asks each source at
 * most once and drops blacklisted files before they are evaluated. The handler outlives the
 * generators and carries the live file set and the memory of a failed database from one indicator
 * to the next.
 */
#include "items/file/FileItemHandler.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <string>
#include <utility>

#include <indiscan/Features.hpp>
#include <indiscan/IndicatorItem.hpp>

#include <indiscan/EvaluationExceptions.hpp>

#include "Exception.hpp"
#include "InstallationPaths.hpp"
#include "Logging.hpp"
#include "databases/DatabaseReaders.hpp"
#include "items/file/ZelvorModules.hpp"

namespace {

// Switches the question does not carry are on.
template <class FeaturePtr>
bool switchedOn(const FeaturePtr& feature) {
    return !feature || feature->value();
}

}  // namespace

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

typedef features::_DatabaseBehaviorFeature::_Behavior Behavior;

// A database the question does not mention is used if it is available.
template <class FeaturePtr>
Behavior behaviorOf(const FeaturePtr& feature) {
    return feature ? feature->behavior()
                   : features::_DatabaseBehaviorFeature::BEHAVIOR_IF_AVAILABLE;
}

// The start of the index source: false when the database is not to be used
// or is not there; raises when it is required and is not there.
bool databaseWanted(Behavior behavior, const std::string& module, bool (*isAvailable)()) {
    // The behavior is tested before availability, so a database that is switched off is never
    // probed. Only the must-use setting turns an absent database into an exception; otherwise the
    // question goes on without it.
    if (behavior == features::_DatabaseBehaviorFeature::BEHAVIOR_DONT_USE) {
        LOG_DEBUG(module << " will not be used as governed by feature input");
        return false;
    }
    if (!isAvailable()) {
        if (behavior == features::_DatabaseBehaviorFeature::BEHAVIOR_MUST_USE) {
            throw common::Exception(module + " is not available but is required");
        }
        LOG_DEBUG(module << " is not available so it will not be used");
        return false;
    }
    return true;
}

// A database given up on earlier in the run costs no second round of
// retries: the indicator gets the same warning at once.
bool givenUpEarlier(const std::string& warning, OpenIocIndicator::Ptr& indicator) {
    // An empty text means no fault has been recorded so far, so a caller must store a text that is
    // not empty when it gives a database up.
    if (warning.empty()) {
        return false;
    }
    LOG_WARN("Skipping a database given up on earlier in this run: " << warning);
    indicator->addMessageResult(SEVERITY_WARNING, warning);
    return true;
}

// Records a database fault on the indicator; the source is then not in use.
bool databaseFault(const std::string& warning, OpenIocIndicator::Ptr& indicator) {
    // The false result reaches the generator's use flag through query, so files a reader had added
    // before it failed are not handed out.
    indicator->addMessageResult(SEVERITY_WARNING, warning);
    return false;
}

}  // namespace

FileItemHandler::FileItemHandler()
    : OpenIocHandler("FileItem"), _trace(14, TraceSource::InternalError) {}

FileItemHandler::~FileItemHandler() {
    // This has to come before the move below, which leaves _liveFiles empty.
    storeLiveFiles();
#if !ZELVOR_ADDRESS_SANITIZER
    // Tens of thousands of items, whose memory the pools keep to the end of
    // the run in any case: taken apart one by one, they would only delay
    // the exit that follows. The leak checker of test builds wants them
    // freed.
    if (_liveFiles) {
        // The heap copy of the pointer is never deleted, so its reference keeps the dictionary
        // alive when the handler's own members are destroyed.
        new FileItem::Dictionary::Ptr(std::move(_liveFiles));
    }
#endif
}

void FileItemHandler::evaluate(const EvaluationContext::Ptr& context,
                               const OpenIocIndicator::List::Ptr& indicators) {
    if (!context->isBackground()) {
        // The job gets a timeout of 120 seconds and expires after 680. The call leaves by an
        // exception, so everything below runs in the background only.
        submitSelfBackground(context, 120, 680, "FileItem");
        BOOST_ASSERT_MSG(false, "unreachable. submitSelfBackground should throw");
    }
    BOOST_ASSERT(context->isBackground());

    // Built once here and shared by the generators of all indicators in this question.
    const FileBlacklist::Ptr blacklist =
        boost::make_shared<FileBlacklist>(common::InstallationPaths().fileBlacklist().string());
    const bool enable3rdParty = switchedOn(context->enable3rdParty());
    const bool expensive = switchedOn(context->enableExpensive());

    // The four sources share one signature, which lets the generator treat them alike. Three of
    // them hold context by reference, so they must not be used after this call returns; the
    // generators live only inside the loop below.
    const FileItemSource fullPath = [this, expensive](OpenIocIndicator::Ptr& indicator,
                                                      FileItem::Dictionary::Ptr& files) {
        return populateFromFullPath(indicator, files, expensive);
    };
    const FileItemSource liveFiles = [this, &context, enable3rdParty, expensive](
                                         OpenIocIndicator::Ptr& indicator,
                                         FileItem::Dictionary::Ptr& files) {
        // The end time belongs to this evaluation's context, so it is set before each request for
        // live files.
        setLiveFilesEndTime(context->clock(), context->endTime());
        return populateLiveFiles(enable3rdParty, expensive, indicator, files);
    };
    const FileItemSource index = [this, &context, expensive](OpenIocIndicator::Ptr& indicator,
                                                             FileItem::Dictionary::Ptr& files) {
        return populateIndexData(context, indicator, files, expensive);
    };
    const FileItemSource trace = [this, &context, expensive](OpenIocIndicator::Ptr& indicator,
                                                             FileItem::Dictionary::Ptr& files) {
        return populateTraceData(context, indicator, files, expensive);
    };

    for (const OpenIocIndicator::Ptr& indicator : *indicators) {
        // The four sources have the same type, so the compiler would accept them in a wrong order.
        // The order of these arguments is also not the order of use: live files are passed second
        // but asked last. Construction already looks up the indicator's full paths.
        PerIndicatorFileItemGenerator generator(indicator, context, blacklist, fullPath, liveFiles,
                                                index, trace);
        const OpenIocIndicator::List::Ptr single = boost::make_shared<OpenIocIndicator::List>();
        single->push_back(indicator);
        // The loop stops asking for candidates once the indicator is done, so
        // a hit among its full paths leaves the other sources unasked.
        evaluateIndicatorsAgainstObjects<FileItem>(context, single,
                                                   [&generator]() { return generator.nextItem(); });
    }
}

bool FileItemHandler::populateIndexData(const EvaluationContext::Ptr& context,
                                        OpenIocIndicator::Ptr& indicator,
                                        FileItem::Dictionary::Ptr& files, bool expensive) {
    const Behavior behavior = behaviorOf(context->indexFeature());
    const bool required = behavior == features::_DatabaseBehaviorFeature::BEHAVIOR_MUST_USE;
    // The order matters: a database that is required but absent raises first, and one that is
    // switched off adds no repeated warning to the indicator.
    if (!databaseWanted(behavior, "Zelvor File Index", &ZelvorFileIndex::isAvailable) ||
        givenUpEarlier(_indexGivenUp, indicator)) {
        return false;
    }
    // An index that is not running can still be read, but may lack recent files. That is accepted
    // with a log line unless the index is required, and the reader is told which case holds.
    const bool running = ZelvorFileIndex::isRunning();
    if (!running) {
        if (required) {
            throw common::Exception("Zelvor File Index is not running but is required");
        }
        LOG_WARN("Zelvor File Index is available, but not running. Some data may be incomplete");
    }

    // An error opening the database ends the request.
    const FileIndexReader::Ptr reader = openFileIndex(ZelvorFileIndex::dbFileName());
    FileIndexReader& db = *reader;
    // Kept apart from the fetch below, which turns other errors into warnings too. Here only
    // exhausted retries become a warning, while the exception for a required index with the wrong
    // schema passes on to the caller.
    try {
        if (!db.requireSchemaVersion(3)) {
            if (required) {
                throw common::Exception("Zelvor Index must be updated");
            }
            LOG_DEBUG("Zelvor Index is not the correct schema version so it will not be used");
            return false;
        }
    } catch (const RetriesExhausted& e) {
        _indexGivenUp = std::string("Unexpected index error: ") + e.what();
        return databaseFault(_indexGivenUp, indicator);
    }
    try {
        db.populateFileItemsFor(indicator, files, expensive, running);
        return true;
    } catch (const RetriesExhausted& e) {
        // Only exhausted retries are remembered for the rest of the run. Any other error warns
        // this indicator alone, and the next indicator tries the index again.
        _indexGivenUp = std::string("Unexpected index error: ") + e.what();
        return databaseFault(_indexGivenUp, indicator);
    } catch (const std::exception& e) {
        return databaseFault(std::string("Unexpected index error: ") + e.what(), indicator);
    }
}

bool FileItemHandler::populateTraceData(const EvaluationContext::Ptr& context,
                                        OpenIocIndicator::Ptr& indicator,
                                        FileItem::Dictionary::Ptr& files, bool /*expensive*/) {
    // The callback refers to this call's arguments, so it is valid only while fetch runs.
    return _trace.fetch(*context, indicator, [&](TraceReader& db) {
        return db.fetchFileItems(context, indicator, files);
    });
}

bool FileItemHandler::populateFromFullPath(OpenIocIndicator::Ptr& indicator,
                                           FileItem::Dictionary::Ptr& files, bool expensive) {
    // Becomes true once a usable term is seen, even if its file turns out to be missing. The files
    // are then empty and the generator moves on to the next source.
    bool inUse = false;
    const OpenIocField::List::Ptr fields = indicator->getFieldList('9');
    for (const OpenIocField::Ptr& field : *fields) {
        // Other conditions do not give a path that could be looked up directly.
        if (field->condition() != CONDITION_IS && field->condition() != CONDITION_CONTAINS) {
            continue;
        }
        inUse = true;
        // The term's value names the file, also for "contains".
        const FileItem::Ptr item = FileItem::make(field->needle(), "atrest", expensive);
        // Making an item only splits the path text; this fetch is the first look at the disk. A
        // null size therefore covers an absent file, a directory and an unreadable status alike.
        item->FileSize->maybeFetch();
        if (item->FileSize->isNull()) {
            // No such regular file. One that exists but cannot be examined
            // is told apart from an absent one.
            if (!item->examinationError().empty()) {
                indicator->addMessageResult(
                    SEVERITY_WARNING,
                    FileItem::unexaminableMessage(field->needle(), item->examinationError()));
            }
            continue;
        }
        // Two terms naming the same path, say /usr/bin/ls, give one candidate: the first item
        // stays and the second is dropped.
        if (files->emplace(item->FullPath->value(), item).second) {
            LOG_DEBUG("Found file at rest: " << item->toStr());
        }
    }
    return inUse;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

namespace {

using zelvor::indiscan::sensor::FileItem;

// The list holds its own shared pointers, so the dictionary may be destroyed while the generator
// is still in use, as happens with the local ones of the callers.
PerIndicatorFileItemGenerator::ItemGenerator::Ptr generatorOver(const FileItem::Dictionary& files) {
    const PerIndicatorFileItemGenerator::ItemGenerator::List::Ptr items =
        boost::make_shared<PerIndicatorFileItemGenerator::ItemGenerator::List>();
    items->reserve(files.size());
    for (const FileItem::Dictionary::value_type& entry : files) {
        items->push_back(entry.second);
    }
    return boost::make_shared<PerIndicatorFileItemGenerator::ItemGenerator>(items);
}

// Asks a database source once for the indicator's files.
void query(const zelvor::indiscan::sensor::FileItemSource& source,
           zelvor::indiscan::sensor::OpenIocIndicator::Ptr& indicator,
           FileItem::Dictionary::Ptr& files, bool& use, FileItem::Dictionary::const_iterator& pos) {
    // The dictionary is set before the source is asked and is never null afterwards, which is how
    // _nextItem knows not to ask again, even when the source declined. The position is taken last,
    // because filling the dictionary can change where it begins.
    files = boost::make_shared<FileItem::Dictionary>();
    use = source(indicator, files);
    pos = files->cbegin();
}

// The next file of a database source, or empty (and the source finished).
FileItem::Ptr takeNext(bool& use, const FileItem::Dictionary::Ptr& files,
                       FileItem::Dictionary::const_iterator& pos, const char* usingText,
                       const char* finishedText) {
    // The flag also serves as the end mark. With two files, the first two calls return them, the
    // third finds the end and clears the flag, and later calls stop here. The dictionary must not
    // change in between, since the position points into it.
    if (!use) {
        return FileItem::Ptr();
    }
    LOG_TRACE(usingText);
    if (pos != files->cend()) {
        return (pos++)->second;
    }
    LOG_TRACE(finishedText);
    use = false;
    return FileItem::Ptr();
}

}  // namespace

PerIndicatorFileItemGenerator::PerIndicatorFileItemGenerator(
    const OpenIocIndicator::Ptr& indicator, const EvaluationContext::Ptr& context,
    const FileBlacklist::Ptr& blacklist, const FileItemSource& fullPath,
    const FileItemSource& liveFiles, const FileItemSource& index, const FileItemSource& trace)
    : _populateLiveFiles(liveFiles),
      _populateTraceData(trace),
      _populateIndexData(index),
      _indicator(indicator),
      _context(context),
      _blacklist(blacklist),
      _useIndexedFiles(false),
      _useTraceFiles(false) {
    // Runs at once, while the databases and the live files wait until _nextItem needs them.
    checkForFullPath(fullPath);
}

void PerIndicatorFileItemGenerator::checkForFullPath(const FileItemSource& fullPath) {
    FileItem::Dictionary::Ptr files = boost::make_shared<FileItem::Dictionary>();
    if (fullPath(_indicator, files)) {
        _fromFullPath = generatorOver(*files);
    }
    if (_fromFullPath) {
        LOG_INFO("FullPath item(s) found");
    }
}

// Each call resumes at the first source that still has files, judging by the members alone: a null
// pointer means not asked yet, or for the full paths, none or used up. Sources that cost more come
// later, so a hit on a named path spares the rest.
PerIndicatorFileItemGenerator::FileItem::Ptr PerIndicatorFileItemGenerator::_nextItem() {
    if (_fromFullPath) {
        const FileItem::Ptr item = _fromFullPath->nextItem();
        if (item) {
            return item;
        }
        _fromFullPath.reset();
    }
    BOOST_ASSERT(!_fromFullPath);

    // Both databases are queried before the first of their files goes out.
    if (!_indexedFiles) {
        query(_populateIndexData, _indicator, _indexedFiles, _useIndexedFiles, _indexedFilesPos);
    }
    BOOST_ASSERT(_indexedFiles);
    if (!_traceFilesMap) {
        query(_populateTraceData, _indicator, _traceFilesMap, _useTraceFiles, _traceFilesPos);
    }
    BOOST_ASSERT(_traceFilesMap);

    if (const FileItem::Ptr item =
            takeNext(_useIndexedFiles, _indexedFiles, _indexedFilesPos,
                     "Using indexed files enumeration", "No more indexed files to enumerate")) {
        return item;
    }
    if (const FileItem::Ptr item =
            takeNext(_useTraceFiles, _traceFilesMap, _traceFilesPos,
                     "Using trace files enumeration", "No more trace files to enumerate")) {
        return item;
    }

    // The last source, so an empty result here ends the enumeration for this indicator.
    if (!switchedOn(_context->enableLiveArtifacts())) {
        return FileItem::Ptr();
    }
    if (!_liveFilesGenerator) {
        LOG_TRACE("Using live file enumeration");
        FileItem::Dictionary::Ptr files = boost::make_shared<FileItem::Dictionary>();
        // A declined request still yields a generator, over an empty list, so that the next call
        // does not ask for the live files again.
        if (!_populateLiveFiles(_indicator, files)) {
            files->clear();
        }
        _liveFilesGenerator = generatorOver(*files);
    }
    BOOST_ASSERT(_liveFilesGenerator);
    return _liveFilesGenerator->nextItem();
}

PerIndicatorFileItemGenerator::FileItem::Ptr PerIndicatorFileItemGenerator::nextItem() {
    // Skipped files must not surface as an empty result, because the evaluation would take that
    // for the end of the candidates.
    while (true) {
        const FileItem::Ptr item = _nextItem();
        if (!item) {
            return item;
        }
        const boost::optional<bool> blacklisted = _blacklist->isBlacklisted(item);
        if (blacklisted && !*blacklisted) {
            return item;
        }
        LOG_TRACE("Ignoring blacklisted (or inconclusively blacklisted) file: "
                  << item->FullPath->value());
    }
}
