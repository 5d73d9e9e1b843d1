/*
 * Implements the three kinds of job, which differ in the run type they fix, in whether they carry
 * a target, and in the scanner options they return. Each constructor passes its values to the
 * shared base, which stores them unchecked.
 */
#include "yara/YaraJobs.hpp"

#include "yara/YaraTargets.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace yara {

// Takes the rule before the id, while the derived constructors take the id first. Both are
// strings, so the compiler would not notice a swap.
YaraJobParameters::YaraJobParameters(_RunType runType, const std::string& rule,
                                     const std::string& indicatorId, const std::string& target)
    : _runType(runType), _rule(rule), _indicatorId(indicatorId), _target(target) {}

YaraJobTargetted::YaraJobTargetted(const std::string& indicatorId, const std::string& rule,
                                   const std::string& target)
    : YaraJobParameters(RunType_Targetted, rule, indicatorId, target) {}

std::string YaraJobTargetted::buildCliOptions() const {
    return " -f -r ";
}

YaraJobProcesses::YaraJobProcesses(const std::string& indicatorId, const std::string& rule)
    : YaraJobParameters(RunType_Processes, rule, indicatorId, "") {}

std::string YaraJobProcesses::buildCliOptions() const {
    return " -f -P ";
}

YaraJobLiveFiles::YaraJobLiveFiles(const std::string& indicatorId, const std::string& rule,
                                   const common::TempFile::Ptr& manifest)
    : YaraJobParameters(RunType_LiveFiles, rule, indicatorId, ""), _manifest(manifest) {}

std::string YaraJobLiveFiles::buildCliOptions() const {
    // The path goes through scanner_word() because the options become part of a command line; its
    // exception for an unusable path passes to the caller.
    return " -f -M " + scanner_word(_manifest->path());
}

}  // namespace yara
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
