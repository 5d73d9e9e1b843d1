/*
 * Derives the sibling modules' file paths from the agent's directory and answers whether those
 * files are there. Calls that take no directory look the installation up afresh, so an answer can
 * change between two calls. Without an installation the path getters raise, while the availability
 * and running checks log and answer false.
 */
#include "items/file/ZelvorModules.hpp"

#include <boost/filesystem/operations.hpp>

#include "Exception.hpp"
#include "InstallationPaths.hpp"
#include "Logging.hpp"
#include "ZelvorClient.hpp"

namespace zelvor {

namespace {

// The installed agent's directory; raises when the agent is not installed.
boost::filesystem::path installedClientDir() {
    const ZelvorClient::PathPtr clientDir = ZelvorClient::installationDir();
    if (!clientDir) {
        throw common::Exception(
            "Zelvor Client is not installed. Did you call isAvailable() first?");
    }
    return *clientDir;
}

// The installed agent's directory; empty, after the debug log line, when the
// agent is not installed.
ZelvorClient::PathPtr clientDirOrLog(const char* notInstalled) {
    const ZelvorClient::PathPtr clientDir = ZelvorClient::installationDir();
    if (!clientDir) {
        LOG_DEBUG(notInstalled);
    }
    return clientDir;
}

const char* const kNoIndex = "Can't find Zelvor Client, so can't find index";

// Anything at the path counts, even an empty file or a directory. A lookup that fails, say on a
// denied parent directory, gives false instead of raising.
bool isFile(const boost::filesystem::path& path) {
    boost::system::error_code ignored;
    return boost::filesystem::exists(path, ignored);
}

}  // namespace

boost::filesystem::path ZelvorFileIndex::dbFileName(const boost::filesystem::path& clientDir) {
    const boost::filesystem::path path = common::InstallationPaths(clientDir).indexDatabase();
    LOG_TRACE("Index db path: " << path.string());
    return path;
}

boost::filesystem::path ZelvorFileIndex::dbFileName() {
    return dbFileName(installedClientDir());
}

boost::filesystem::path ZelvorFileIndex::pidFileName(const boost::filesystem::path& clientDir) {
    return common::InstallationPaths(clientDir).indexPidFile();
}

bool ZelvorFileIndex::isAvailable() {
    const ZelvorClient::PathPtr clientDir = clientDirOrLog(kNoIndex);
    // The pointer test must come first: it is null without an installation, and && then skips the
    // dereference.
    return clientDir && isFile(dbFileName(*clientDir));
}

bool ZelvorFileIndex::isRunning() {
    const ZelvorClient::PathPtr clientDir = clientDirOrLog(kNoIndex);
    return clientDir && isRunning(*clientDir);
}

boost::filesystem::path ZelvorTrace::dbFileName(const boost::filesystem::path& clientDir) {
    return common::InstallationPaths(clientDir).traceDatabase();
}

boost::filesystem::path ZelvorTrace::dbFileName() {
    return dbFileName(installedClientDir());
}

bool ZelvorTrace::isAvailable() {
    const ZelvorClient::PathPtr clientDir =
        clientDirOrLog("Can't find Zelvor Client, so can't find trace");
    return clientDir && isFile(dbFileName(*clientDir));
}

FpDestroy::~FpDestroy() {
    // The stream is null when isRunning() could not open the process-id file, and fclose() must
    // not get null. Closing also releases the lock that probe took.
    if (_file != nullptr) {
        std::fclose(_file);
    }
}

}  // namespace zelvor
