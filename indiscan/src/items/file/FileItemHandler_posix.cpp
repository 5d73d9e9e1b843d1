// The live files of Linux and macOS: the regular files lsof lists.
#include <Poco/MemoryStream.h>
#include <algorithm>
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <fstream>
#include <string>

#include "Logging.hpp"
#include "SlabPool.hpp"
#include "items/file/FileItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// At most this much memory is made ready for the live files' items.
const std::size_t kMostPreparedBytes = std::size_t(256) << 20;

// The kernel's counts, read from the live system's root.
const char* const kLiveRoot = "/";
const char* const kOpenFilesCount = "proc/sys/fs/file-nr";  // "<allocated> <free> <max>"
const char* const kSocketsCount = "proc/net/sockstat";      // "sockets: used <n>" first

}  // namespace

std::size_t FileItemHandler::openFilesOfTheSystem(const boost::filesystem::path& root) {
    std::size_t files = 0;
    std::ifstream((root / kOpenFilesCount).string()) >> files;
    std::string word;
    std::size_t sockets = 0;
    std::ifstream((root / kSocketsCount).string()) >> word >> word >> sockets;
    return files > sockets ? files - sockets : 0;
}

bool FileItemHandler::populateLiveFiles(bool /*enable3rdParty*/, bool expensive,
                                        OpenIocIndicator::Ptr& indicator,
                                        FileItem::Dictionary::Ptr& files) {
    if (_liveFiles) {
        LOG_INFO("Using cached live file items");
    } else {
        const pln::Pellrin::Ptr queue = _liveFilesQueue = liveFilesQueue();
        // Read back or listed anew, the set holds about one item per open
        // file of the system: their memory is made ready on the side while
        // the stored set is read or lsof runs.
        const std::size_t expected = std::min(openFilesOfTheSystem(kLiveRoot),
                                              kMostPreparedBytes / FileItem::pooledBytesEach());
        const common::SlabPreparation preparation(expected * FileItem::pooledBytesEach());
        loadStoredLiveFiles(queue);
        if (!_liveFiles) {
            _liveFiles = boost::make_shared<FileItem::Dictionary>();
            // Room for them all at once, rather than the table built again
            // and again as it grows.
            _liveFiles->reserve(expected);
            // Read as lsof writes it: the items are made while it works.
            LsofLiveFiles reader(_liveFiles, expensive, kLiveRoot);
            pln::PellrinJobResult::Ptr lsofResult;
            try {
                lsofResult = listOpenFiles(
                    queue, lsofTimeLimit(),
                    [&reader](const char* bytes, std::size_t size) { reader.add(bytes, size); });
            } catch (const std::exception& e) {
                // Kept, so that every later indicator learns why it got nothing.
                _liveFilesFailure = e.what();
                _liveFiles->clear();  // what a failed run wrote is no listing
            }
            if (_liveFilesFailure.empty()) {
                BOOST_ASSERT_MSG(lsofResult, "lsofResult");
                if (!reader.fed()) {
                    // A stored listing, read again.
                    reader.add(lsofResult->stdOut.data(), lsofResult->stdOut.size());
                }
                reader.finish();
                _liveFilesTimestamp = lsofResult->timestamp;
                _liveFilesExpiration = lsofResult->timestamp + kLiveFilesLifetimeSeconds;
            }
        }
    }
    BOOST_ASSERT_MSG(_liveFiles, "_liveFiles");

    if (!_liveFilesFailure.empty()) {
        if (indicator) {
            indicator->addMessageResult(SEVERITY_WARNING, _liveFilesFailure);
        }
        return false;
    }
    return addLiveFilesTo(files);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
