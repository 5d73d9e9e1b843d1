#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "TempFile.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace yara {

// What one YARA question scans.
enum _RunType {
    RunType_LiveFiles = 1,  // files that running processes hold open
    RunType_Processes = 2,  // the memory of the running processes
    RunType_Targetted = 3,  // one path: a file, or a directory at every depth
};

// One YARA question's job. No virtual destructor: jobs are made as their
// concrete class and held through a shared pointer made from that pointer.
class YaraJobParameters {
public:
    typedef boost::shared_ptr<YaraJobParameters> Ptr;

    _RunType runType() const { return _runType; }
    const std::string& rule() const { return _rule; }
    const std::string& indicatorId() const { return _indicatorId; }
    // Empty for the kinds without a path.
    const std::string& target() const { return _target; }

    // The scanner options of this kind of job, as they go into the command.
    virtual std::string buildCliOptions() const = 0;

protected:
    YaraJobParameters(_RunType runType, const std::string& rule, const std::string& indicatorId,
                      const std::string& target);
    ~YaraJobParameters() = default;

private:
    _RunType _runType;
    std::string _rule;
    std::string _indicatorId;
    std::string _target;
};

class YaraJobTargetted final : public YaraJobParameters {
public:
    YaraJobTargetted(const std::string& indicatorId, const std::string& rule,
                     const std::string& target);
    std::string buildCliOptions() const override;  // " -f -r "
};

class YaraJobProcesses final : public YaraJobParameters {
public:
    YaraJobProcesses(const std::string& indicatorId, const std::string& rule);
    std::string buildCliOptions() const override;  // " -f -P "
};

// Holds the manifest, so the file lives as long as the job.
class YaraJobLiveFiles final : public YaraJobParameters {
public:
    YaraJobLiveFiles(const std::string& indicatorId, const std::string& rule,
                     const common::TempFile::Ptr& manifest);
    // " -f -M " and the manifest path as one shell word.
    std::string buildCliOptions() const override;
    const common::TempFile::Ptr& manifest() const { return _manifest; }

private:
    common::TempFile::Ptr _manifest;
};

}  // namespace yara
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
