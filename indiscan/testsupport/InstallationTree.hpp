#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "ProgramRunner.hpp"
#include "QuestionEncoder.hpp"
#include "TempDir.hpp"

namespace zelvor {
namespace common {
class Subprocess;
}

namespace testing {

// An agent installation directory of the test's own, laid out as
// scripts/install-layout.sh lays out a real one, with the built programs
// linked into its tools directory and the build's other tools-directory files
// (the sample bootstrap template) copied there. Sarvik runs in it as the agent runs it:
// started in the installation directory, with the work file written there,
// its standard output read through a pipe, and the test build's
// installation-directory seam (ZELVOR_TEST_CLIENT_DIR) pointing at the tree.
// Removed with everything in it when the object goes.
class InstallationTree {
public:
    // Directories of the layout, relative to the installation directory.
    static const std::vector<std::string>& layoutDirectories();
    // Programs of the tools directory, with the database readers Sarvik loads.
    static const std::vector<std::string>& programs();
    // Other files of the tools directory, taken from beside the programs.
    static const std::vector<std::string>& toolFiles();

    InstallationTree();
    // Gives programs still working in the tree (a job runner and its jobs)
    // a while to end before the tree is removed.
    ~InstallationTree();
    InstallationTree(const InstallationTree&) = delete;
    InstallationTree& operator=(const InstallationTree&) = delete;

    // The installation directory.
    const boost::filesystem::path& root() const { return _root; }
    // Its text as the agent's lookup gives it (with a trailing separator).
    std::string rootText() const;
    boost::filesystem::path tools() const;  // Tools/Vantro
    boost::filesystem::path tmp() const;    // Tools/Vantro/tmp
    boost::filesystem::path cache() const;  // Tools/Vantro/cache
    boost::filesystem::path actions() const;
    boost::filesystem::path jobs() const;
    boost::filesystem::path bootstrapTemplate() const;  // Tools/Vantro/bootstrap_template.sh

    // A work file in the installation directory, with a fresh name each
    // time; returns its path.
    boost::filesystem::path writeWorkFile(const std::string& documentType,
                                          const QuestionSpec& question) const;
    boost::filesystem::path writeWorkFile(const std::string& documentType, const std::string& input,
                                          const std::string& features) const;
    boost::filesystem::path writeRawWorkFile(const std::string& content) const;

    // Runs the tree's Sarvik with the arguments. Unless the options say
    // otherwise: started in the installation directory, with the seam set to
    // the tree and without an inherited job time limit (PLN_TIMEOUT_SECS).
    ProgramResult runSarvik(const std::vector<std::string>& arguments,
                            ProgramOptions options = ProgramOptions()) const;

    // Starts the tree's Sarvik with the arguments the same way (in the
    // installation directory unless another is given), without waiting. The
    // child runs in a process group of its own, its id is Sarvik's, and its
    // standard output and error are captured.
    boost::shared_ptr<common::Subprocess> startSarvik(
        const std::vector<std::string>& arguments, const std::string& workingDirectory = "") const;

    // Runs the tree's job runner, Pellrin, the same way.
    ProgramResult runPellrin(ProgramOptions options = ProgramOptions()) const;

    // Writes the question's work file and runs "sensor" on it.
    ProgramResult runSensor(const std::string& documentType, const QuestionSpec& question,
                            const std::vector<std::string>& extraArguments = {},
                            const ProgramOptions& options = ProgramOptions()) const;

    // Processes other than this one whose working directory lies in the tree:
    // the job runner started by a foreground run, the jobs it runs.
    std::vector<int> processesInside() const;
    // Waits until no such process is left; false when the deadline passed first.
    bool waitUntilIdle(std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

private:
    ProgramResult runTool(const std::string& program, const std::vector<std::string>& arguments,
                          ProgramOptions options) const;

    TempDir _temp;
    boost::filesystem::path _root;
    mutable unsigned int _workFiles;
};

// Element text for an XML work file: "&", "<" and ">" as entities.
std::string xmlEscaped(const std::string& text);

}  // namespace testing
}  // namespace zelvor
