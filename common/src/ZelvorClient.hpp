#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

namespace zelvor {

// Where the agent is installed, found once per process.
class ZelvorClient {
public:
    typedef boost::shared_ptr<const boost::filesystem::path> PathPtr;

    // The installation directory; empty when the agent is not installed.
    static PathPtr installationDir();
    // Looks the directory up unless that has been done already.
    static void maybeCheckInstallDir();

private:
    static boost::optional<PathPtr> _installDir;
};

}  // namespace zelvor
