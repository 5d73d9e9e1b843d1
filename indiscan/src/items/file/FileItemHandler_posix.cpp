// The live files of Linux and macOS: the regular files lsof lists.
#include <Poco/MemoryStream.h>
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>

#include "Logging.hpp"
#include "items/file/FileItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

bool FileItemHandler::populateLiveFiles(bool /*enable3rdParty*/, bool expensive,
                                        OpenIocIndicator::Ptr& indicator,
                                        FileItem::Dictionary::Ptr files) {
    if (_liveFiles) {
        LOG_INFO("Using cached live file items");
    } else {
        const pln::Pellrin::Ptr queue = _liveFilesQueue = liveFilesQueue();
        loadStoredLiveFiles(queue);
        if (!_liveFiles) {
            _liveFiles = boost::make_shared<FileItem::Dictionary>();
            pln::PellrinJobResult::Ptr lsofResult;
            try {
                lsofResult = listOpenFiles(queue, lsofTimeLimit());
            } catch (const std::exception& e) {
                // Kept, so that every later indicator learns why it got nothing.
                _liveFilesFailure = e.what();
            }
            if (_liveFilesFailure.empty()) {
                BOOST_ASSERT_MSG(lsofResult, "lsofResult");
                Poco::MemoryInputStream output(lsofResult->stdOut.data(),
                                               lsofResult->stdOut.size());
                parseLSOF(output, _liveFiles, expensive);
                _liveFilesTimestamp = lsofResult->timestamp;
                _liveFilesExpiration = lsofResult->timestamp + 600;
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
    files->reserve(files->size() + _liveFiles->size());
    for (const FileItem::Dictionary::value_type& entry : *_liveFiles) {
        files->emplace(entry.first, entry.second);
    }
    return true;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
