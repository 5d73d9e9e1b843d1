#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <set>
#include <utility>

#include "InstallationPaths.hpp"
#include "ProcPids.hpp"
#include "ScanTargets.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

namespace {

typedef std::set<std::pair<dev_t, ino_t>> Programs;

void addProgram(Programs& programs, const boost::filesystem::path& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) == 0) {
        programs.emplace(status.st_dev, status.st_ino);
    }
}

// The programs of the installation this scanner belongs to whose processes
// hold decoded rule text: the sensor (the run that waits for a scan as well
// as the one that started it) and this scanner (any scan of the same rules).
Programs rulePrograms() {
    Programs programs;
    const unsigned int self = static_cast<unsigned int>(::getpid());
    addProgram(programs, common::ProcPids::pidFile(self, "exe"));
    // The scanner lies in the tools directory: <installation>/Tools/Vantro/yara.
    const boost::filesystem::path scanner = common::ProcPids::exe(self);
    const boost::filesystem::path installation = scanner.parent_path().parent_path().parent_path();
    addProgram(programs, common::InstallationPaths(installation).sensorProgram());
    return programs;
}

bool runs(const Programs& programs, unsigned int pid) {
    struct stat status;
    return ::stat(common::ProcPids::pidFile(pid, "exe").c_str(), &status) == 0 &&
           programs.count(std::make_pair(status.st_dev, status.st_ino)) != 0;
}

}  // namespace

void scanProcesses(RuleScanner& scanner) {
    const unsigned int self = static_cast<unsigned int>(::getpid());
    const unsigned int parent = static_cast<unsigned int>(::getppid());
    const Programs leftOut = rulePrograms();
    // A process that takes longer is left out for it, so that none (a huge
    // mapping that is never touched, say) can hold up the others.
    scanner.limitEachScanTo(kProcessScanSeconds);
    const common::Vector<unsigned int>::Ptr pids = common::ProcPids::enumerate();
    for (const unsigned int pid : *pids) {
        if (pid != self && pid != parent && !runs(leftOut, pid)) {
            scanner.scanProcess(static_cast<int>(pid));
        }
    }
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
