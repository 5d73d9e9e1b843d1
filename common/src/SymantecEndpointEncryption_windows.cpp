/*
 * Decides whether the encryption product is present by running three probes from the cheapest
 * evidence to accept, a registered service, to a look at the disk, and keeps the answer in a
 * process-wide variable. The first probe that succeeds ends the search. The service and driver
 * probes share one WMI helper, while the disk probe goes from the registry to the directory named
 * there.
 */
#include "SymantecEndpointEncryption.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/assert.hpp>
#include <boost/filesystem.hpp>
#include <boost/optional.hpp>
#include <string>

#include "Logging.hpp"
#include "PlatformPath.hpp"
#include "RegistryString.hpp"
#include "WindowsWMI.hpp"
#if defined(ZELVOR_TEST_SEAMS)
#include "ProcessState.hpp"
#endif

namespace zelvor {
namespace common {

namespace {

// -1 not yet known, 0 not installed, 1 installed: kept for the process.
int _isInstalled = -1;

// Whether the query gives at least one object.
bool anyWMIObject(const std::string& query) {
    // The callback ignores the object itself: being called at least once is the answer.
    bool found = false;
    forEachWMIObject(query, [&found](IWbemClassObject*) { found = true; });
    return found;
}

}  // namespace

bool SymantecEndpointEncryption::isInstalled(bool useCache) {
#if defined(ZELVOR_TEST_SEAMS)
    platform::on_process_state_reset(&SymantecEndpointEncryption::forgetProcessState);
#endif
    // A stored 0 counts as an answer too, so a negative result is not probed again.
    if (useCache && _isInstalled != -1) {
        return _isInstalled == 1;
    }
    LOG_INFO("Checking installation status of Symantec Endpoint Encryption");
    // The variable is written only after the probes return. If one throws, an earlier stored
    // answer stays as it was.
    if (hasSEEService() || hasSEEDriver() || hasSEEOnDisk()) {
        _isInstalled = 1;
        LOG_DEBUG("SEE was found");
    } else {
        _isInstalled = 0;
    }
    BOOST_ASSERT(-1 != _isInstalled);
    return _isInstalled == 1;
}

void SymantecEndpointEncryption::forgetProcessState() {
    _isInstalled = -1;
}

bool hasSEEService() {
    LOG_DEBUG("Checking for SEE service");
    if (anyWMIObject("SELECT * FROM Win32_Service where name = 'EAFRCLIMANAGER'")) {
        LOG_INFO("Found SEE service");
        return true;
    }
    LOG_TRACE("Did not find SEE service");
    return false;
}

bool hasSEEDriver() {
    LOG_DEBUG("Checking for SEE driver");
    // WQL: the two backslashes are one literal backslash.
    if (anyWMIObject("Select * from Win32_SystemDriver where PathName like '%\\\\EARSFltr.sys'")) {
        LOG_INFO("Found SEE driver");
        return true;
    }
    return false;
}

bool hasSEEOnDisk() {
    LOG_DEBUG("Checking for SEE on disk");
    boost::optional<std::wstring> regValue;
    // The second key is the 32-bit registry view on 64-bit Windows, read only if the first gives
    // no value.
    if (!readRegistryString(L"Software\\Encryption Anywhere\\Framework", L"InstallDir", regValue) &&
        !readRegistryString(L"Software\\Wow6432Node\\Encryption Anywhere\\Framework", L"InstallDir",
                            regValue)) {
        LOG_TRACE("Not found in registry");
        return false;
    }
    BOOST_ASSERT_MSG(regValue, "regValue");
    // Must come before the path is built: a value of blank, tab, C:\SEE, blank would otherwise
    // name another directory.
    boost::algorithm::trim(*regValue);
    const boost::filesystem::path directory =
        platform::file_library_path(wstring_log_msg(*regValue));
    LOG_INFO("Found SEE Installation Dir in registry at: " << wstring_log_msg(*regValue));
    // Missing, not a directory or not readable: the file library raises.
    if (boost::filesystem::directory_iterator(directory) !=
        boost::filesystem::directory_iterator()) {
        LOG_INFO("Found at least one file. Assuming installation is present");
        return true;
    }
    return false;
}

}  // namespace common
}  // namespace zelvor
