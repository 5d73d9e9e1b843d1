// What every platform's live-file body shares: the stored set, its
// time stamps and the listing tool's time limit.
#include <Poco/MemoryStream.h>
#include <algorithm>
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <ostream>
#include <string>
#include <utility>

#include "InstallationPaths.hpp"
#include "Logging.hpp"
#include "background/ToolRunners.hpp"
#include "items/file/FileItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

const char* const kLiveFilesJob = "fileitem-live-files";
const unsigned int kLiveFilesMaxAgeSeconds = 600;
const unsigned int kLsofTimeoutSeconds = 60;
// Room reserved per file for the stored set's text: a path and its known
// properties usually fit, so the text is not copied as it grows.
const size_t kStoredBytesPerFile = 96;

size_t knownProperties(const FileItem::Dictionary& files) {
    size_t known = 0;
    for (const FileItem::Dictionary::value_type& entry : files) {
        known += entry.second->knownJsonProperties();
    }
    return known;
}

}  // namespace

void FileItemHandler::setLiveFilesEndTime(const common::Clock::Ptr& clock, std::time_t endTime) {
    _liveFilesClock = clock;
    _liveFilesEndTime = endTime;
}

pln::Pellrin::Ptr FileItemHandler::liveFilesQueue() {
    return boost::make_shared<pln::Pellrin>(common::InstallationPaths().tools().string(), false);
}

pln::PellrinJobResult::Ptr FileItemHandler::listOpenFiles(
    const pln::Pellrin::Ptr& queue, unsigned int timeoutSeconds,
    const common::Subprocess::OutputSink& sink) {
    return tools::execute_lsof(queue, timeoutSeconds, 900, kLiveFilesMaxAgeSeconds, sink);
}

unsigned int FileItemHandler::lsofTimeLimit() const {
    if (_liveFilesEndTime == 0) {
        return kLsofTimeoutSeconds;
    }
    // Killed with the run, lsof would take the run's stored results with it.
    const std::time_t left = _liveFilesEndTime - _liveFilesClock->now();
    return static_cast<unsigned int>(
        std::max<std::time_t>(1, std::min<std::time_t>(kLsofTimeoutSeconds, left)));
}

void FileItemHandler::loadStoredLiveFiles(const pln::Pellrin::Ptr& queue) {
    const pln::PellrinJobResult::Ptr stored =
        queue->getResult(kLiveFilesJob, kLiveFilesMaxAgeSeconds);
    if (!stored) {
        return;
    }
    LOG_INFO("Deserializing cached live file evaluations");
    try {
        Poco::MemoryInputStream in(stored->stdOut.data(), stored->stdOut.size());
        const FileItem::List::Ptr items = deserializeObjects<FileItem>(&FileItem::deserialize, in);
        _liveFiles = boost::make_shared<FileItem::Dictionary>();
        _liveFiles->reserve(items->size());
        size_t known = 0;
        for (const FileItem::Ptr& item : *items) {
            known += item->knownJsonProperties();
            (*_liveFiles)[item->FullPath->value()] = item;
            LOG_TRACE("Added cached live file: " << item->FullPath->value());
        }
        // Written back later under these, so the set never looks younger
        // than its listing.
        _liveFilesTimestamp = stored->timestamp;
        _liveFilesExpiration = stored->expiration;
        _liveFilesKnownWhenRead = known;
    } catch (const std::exception& e) {
        LOG_WARN("Failed to deserialize old live files. Genearting a new set. Error=" << e.what());
        _liveFiles.reset();
    }
}

bool FileItemHandler::addLiveFilesTo(FileItem::Dictionary::Ptr& files) const {
    BOOST_ASSERT(_liveFiles);
    if (files->empty()) {
        files = _liveFiles;
        return true;
    }
    files->reserve(files->size() + _liveFiles->size());
    for (const FileItem::Dictionary::value_type& entry : *_liveFiles) {
        files->emplace(entry.first, entry.second);
    }
    return true;
}

void FileItemHandler::storeLiveFiles() {
    if (!_liveFiles || _liveFiles->empty()) {
        return;
    }
    // Writing back a set that learnt nothing would only cost the time of
    // writing a large result again.
    if (_liveFilesKnownWhenRead && *_liveFilesKnownWhenRead == knownProperties(*_liveFiles)) {
        LOG_DEBUG("Cached live files learnt nothing new; the stored set stays as it is");
        return;
    }
    // The queue the set was looked up in: a destructor cannot ask the
    // subclass again.
    const pln::Pellrin::Ptr queue = _liveFilesQueue;
    BOOST_ASSERT(queue);
    try {
        // Serialized straight from the set into the result file's text: the
        // set is megabytes.
        const FileItem::Dictionary& files = *_liveFiles;
        queue->writeJobResult(
            kLiveFilesJob,
            boost::make_shared<pln::PellrinJobResult>(0, "", "", _liveFilesTimestamp,
                                                      _liveFilesExpiration),
            [&files](std::ostream& out) {
                JsonArrayWriter array(out);
                for (const FileItem::Dictionary::value_type& entry : files) {
                    array.add(*entry.second);
                }
                array.finish();
            },
            files.size() * kStoredBytesPerFile);
        LOG_INFO("Persisted live files to cache");
    } catch (const std::exception& e) {
        LOG_WARN(
            "Failed to write cached live files. That's ok, it just means nothing can use it "
            "later. Error="
            << e.what());
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
