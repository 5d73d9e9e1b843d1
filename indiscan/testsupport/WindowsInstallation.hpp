#pragma once

#include <boost/filesystem/path.hpp>
#include <memory>
#include <string>
#include <vector>

#include "DescribedHost.hpp"
#include "ProgramRunner.hpp"
#include "SimulatedHost.hpp"

namespace zelvor {
namespace testing {

// The agent's installation on a described Windows host, for the windows
// flavour's program tests: C:\Zelvor in the host's sandbox with the tools
// directory laid out, the built Sarvik, Pellrin and Kimbrel in it under
// their Windows names, the sample VBScript template, and the registry value
// that names the directory. Sarvik runs in it as the agent runs it, over the
// saved description; the programs it starts see the same host.
class WindowsInstallation {
public:
    // Describes it on the host (a fresh one, which the test may describe further).
    explicit WindowsInstallation(platform::sim::Host& host);

    const boost::filesystem::path& root() const { return _root; }  // C:\Zelvor
    boost::filesystem::path tools() const;                         // Tools\Vantro
    // Programs of the tools directory, by their Windows names ("Kimbrel.exe").
    void removeProgram(const std::string& name) const;
    // Places a script there under the Windows name, as a fake program.
    void placeProgram(const std::string& name, const std::string& script) const;
    // Background jobs run: the host's cscript does what the sample template
    // does (a work file of the job's texts, then Sarvik in the background).
    void runBackgroundJobs(platform::sim::Host& host) const;

    // Writes a work file and runs "sensor" on it (with the extra arguments)
    // over the description as it stands now.
    ProgramResult runSensor(const std::string& documentType, const std::string& input,
                            const std::string& features,
                            const std::vector<std::string>& extraArguments = {});
    // The saved description's variables, for programs the test starts itself.
    const DescribedHost& described();

private:
    boost::filesystem::path _root;
    std::unique_ptr<DescribedHost> _described;
};

// This process in a directory (an installation's, as Sarvik runs in it)
// for the object's lifetime.
class InDirectory {
public:
    explicit InDirectory(const boost::filesystem::path& directory);
    ~InDirectory();
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    const boost::filesystem::path _before;
};

}  // namespace testing
}  // namespace zelvor
