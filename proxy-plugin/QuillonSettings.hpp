#pragma once

#include <string>

namespace zelvor {
namespace quillon {

class Diagnostics;

// The settings of one run with their defaults; only a properties file
// changes the defaults.
struct Settings {
    bool debugIntoProxy = false;
    bool debugRequestToTarget = false;
    bool debugResponseToClient = false;
    bool debugState = false;
    bool responseToFile = false;
    int rollOverSize = 0x100000;
    bool hostSubstitution = true;
    bool looseInterpretation = true;
    int maxConcurrentRequests = 1000;
    bool stripAcceptEncodingHeader = false;
    bool shutdownSendAfterTransfer = false;
    bool writeAccessLog = false;

    std::string host;
    int port = -1;

    bool anyDebug() const {
        return debugIntoProxy || debugRequestToTarget || debugResponseToClient || debugState;
    }
};

// Reads "<destinationHost> <destinationPort>" or "-f <propertiesFilePath>".
// On failure writes the reason to `diagnostics` and returns false.
bool readCommandLine(int argc, const char* const* argv, Settings& settings,
                     Diagnostics& diagnostics);

// Reads every setting, host and port included, from a properties file.
bool loadProperties(const std::string& path, Settings& settings, Diagnostics& diagnostics);

}  // namespace quillon
}  // namespace zelvor
