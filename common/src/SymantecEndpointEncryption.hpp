#pragma once

namespace zelvor {
namespace common {

// Whether the disk-encryption product is installed: its client manager
// service, else its file-system filter driver, else a non-empty
// installation directory named in the registry. Connection and query
// failures (WindowsErrorException) and an unreadable directory
// (std::exception) propagate and store no answer.
class SymantecEndpointEncryption {
public:
    // With useCache, a stored answer is returned without probing; otherwise
    // the probes run and their answer is stored.
    static bool isInstalled(bool useCache);

    // Test builds: a new process's state (no stored answer).
    static void forgetProcessState();
};

// The three probes, in the order isInstalled runs them.
bool hasSEEService();
bool hasSEEDriver();
bool hasSEEOnDisk();

}  // namespace common
}  // namespace zelvor
