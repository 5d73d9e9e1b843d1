// The live files of Windows: the modules of the running processes, as the
// module lister Kimbrel lists them.
#include <Poco/MemoryStream.h>
#include <boost/assert.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <string>

#include "Exception.hpp"
#include "InstallationPaths.hpp"
#include "Logging.hpp"
#include "Wow64Handler.hpp"
#include "background/ToolRunners.hpp"
#include "items/file/FileItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

const unsigned int kKimbrelTimeoutSeconds = 60;
const unsigned int kKimbrelExpireSeconds = 900;
const unsigned int kKimbrelMaxAgeSeconds = 600;
const char* const kKimbrelFile = "Kimbrel.exe";
// Started through the command interpreter, which reads "/" as a switch.
const char* const kKimbrelCommand = "Tools\\Vantro\\Kimbrel.exe";

// The modules of every process, listed now or a recent listing reused.
pln::PellrinJobResult::Ptr listModules(const pln::Pellrin::Ptr& queue) {
    // Asked first: the interpreter would only answer that it knows no such
    // command.
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(common::InstallationPaths().tools() / kKimbrelFile,
                                            ec)) {
        throw common::Exception(std::string(kKimbrelFile) + " was not found");
    }
    return tools::execute_kimbrel(queue, kKimbrelTimeoutSeconds, kKimbrelExpireSeconds,
                                  kKimbrelMaxAgeSeconds, kKimbrelCommand);
}

}  // namespace

bool FileItemHandler::populateLiveFiles(bool /*enable3rdParty*/, bool expensive,
                                        OpenIocIndicator::Ptr& indicator,
                                        FileItem::Dictionary::Ptr& files) {
    if (_liveFiles) {
        LOG_INFO("Using cached live file items");
    } else {
        const pln::Pellrin::Ptr queue = _liveFilesQueue = liveFilesQueue();
        loadStoredLiveFiles(queue);
        if (!_liveFiles) {
            _liveFiles = boost::make_shared<FileItem::Dictionary>();
            pln::PellrinJobResult::Ptr listing;
            try {
                listing = listModules(queue);
            } catch (const std::exception& e) {
                // Told once: later indicators of the run see no live files.
                // The YARA callers ask without an indicator.
                if (indicator) {
                    indicator->addMessageResult(SEVERITY_WARNING, e.what());
                }
                return false;
            }
            BOOST_ASSERT_MSG(listing, "listing");
            // A non-zero exit code still lists what could be listed. The
            // modules are read where they are, not where a 32-bit view of
            // the system directory would send them.
            const common::Wow64Handler nativeFiles;
            Poco::MemoryInputStream output(listing->stdOut.data(), listing->stdOut.size());
            parseKimbrelOutput(output, _liveFiles, /*filterPe=*/true, expensive);
            _liveFilesTimestamp = listing->timestamp;
            _liveFilesExpiration = listing->timestamp + kLiveFilesLifetimeSeconds;
        }
    }
    BOOST_ASSERT_MSG(_liveFiles, "_liveFiles");

    return addLiveFilesTo(files);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
