#pragma once

#include <map>
#include <string>
#include <vector>

#include "HostDescription.hpp"

namespace zelvor {
namespace testing {

// The host a test described, for the programs it starts: saved to a file
// in a private directory, with a directory for the programs' reports. The
// programs get it through environment(); the directory goes with the object.
// Makes `directory` (an installation tree of the test's own) the agent's
// installation as the host's registry names it: C:\Zelvor, a link in the
// host's file tree to the directory. Describe it before the DescribedHost.
void describe_installation(const std::string& directory);

class DescribedHost {
public:
    // Saves what the test described so far.
    DescribedHost();
    ~DescribedHost();
    DescribedHost(const DescribedHost&) = delete;
    DescribedHost& operator=(const DescribedHost&) = delete;

    // Saves it again, with what the test added since.
    void save();
    std::string descriptionFile() const { return _directory + "/host.json"; }
    // The variables that name the description and the report directory.
    std::map<std::string, std::string> environment() const;
    // The reports of the programs that have ended, by file name.
    std::vector<platform::sim::HostReport> reports() const;
    // The one report of a program by its name; fails the test when there
    // is not exactly one.
    platform::sim::HostReport reportOf(const std::string& program) const;

private:
    std::string _directory;
};

}  // namespace testing
}  // namespace zelvor
