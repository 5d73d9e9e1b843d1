#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <string>

#include "Clock.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// One run mode of Sarvik. The constructor checks the command line (throwing
// UsageException); execute() does the work.
class ACommand {
public:
    typedef boost::shared_ptr<ACommand> Ptr;

    virtual ~ACommand();
    virtual void execute() = 0;
};

// "sensor": answers the question of an XML work file with result lines on
// standard output. The work file is consumed: the destructor removes it.
class SensorCommand : public ACommand {
public:
    // The longest time limit a run may be given, in seconds.
    static constexpr unsigned int kMaxSelfKillSeconds = 180;
    // selfKill 0 takes the time limit from the job runner's variable
    // (pln::Pellrin::envVarChildKillSecs), if set.
    SensorCommand(bool background, unsigned int selfKill, const std::string& workFile);
    ~SensorCommand() override;

    void execute() override;

    // Seconds; 0 means no limit.
    unsigned int timeLimit() const { return _timeLimit; }

private:
    const bool _background;
    unsigned int _timeLimit;
    const boost::filesystem::path _workFile;
};

// "action": runs the action of a JSON work file.
class ActionCommand : public ACommand {
public:
    ActionCommand(const std::string& workFile, bool background);
    void execute() override;

private:
    const boost::filesystem::path _workFile;
    const bool _background;
};

// "action-progress": prints the recorded progress of an action.
class ActionProgressCommand : public ACommand {
public:
    explicit ActionProgressCommand(unsigned int id);
    void execute() override;

private:
    const unsigned int _id;
};

// End-of-run clean-ups; they never fail the run.

// Removes the regular files of the global temporary directory last written
// at least 900 seconds ago.
void cleanupOldTempFiles(const common::Clock::Ptr& clock = common::Clock::system());

// Removes each action directory (under action::ActionDirectories::actions(),
// relative to the working directory) whose entries were all last written at
// least 86400 seconds ago, unless its record says its process still runs;
// from the others, what an ended action left (ActionDirectories::removeLeftovers).
void cleanupOldActionFiles(const common::Clock::Ptr& clock = common::Clock::system());

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
