#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "actions/ActionProgress.hpp"
#include "actions/ActionWork.hpp"

namespace zelvor {
namespace indiscan {
namespace action {

// The runner of one type of action and the owner of the action directories.
// initialize() makes the action's own directory from the directory the
// action was started in; execute() runs the work there and turns any error
// of it into a failed progress record. Paths are relative to the
// installation directory, the working directory of an action run.
class ActionWorkHandler {
public:
    typedef boost::shared_ptr<ActionWorkHandler> Ptr;

    virtual ~ActionWorkHandler();

    // "Tools/Vantro/actions".
    static boost::filesystem::path actionsDirectory();
    // "detection_<id>" in the actions directory.
    static boost::filesystem::path detectionDirectory(uint32_t detectionId);
    // The detection's progress record, its lock held until the object goes.
    static ActionProgress::Ptr progress(uint32_t detectionId);

    // The handler of an action type; throws for a type without one.
    static Ptr lookup(ActionWorkType type);

    // Creates the detection's directory (it must not exist yet) and records
    // "Starting" with this process's id; copies the regular files of
    // sourceDir into it; with delete files, removes the listed files from
    // sourceDir. execDir receives the detection's directory.
    void initialize(const std::string& sourceDir, const ActionWork& work, std::string& execDir);

    // Runs executeInternal; an error of it becomes the record's failure.
    virtual void execute(const std::string& execDir, const ActionWork& work);

protected:
    virtual void executeInternal(const std::string& execDir, const ActionWork& work) = 0;

    // The listed file name joined to the directory. Throws "Invalid file
    // list specified" for a name that is not a plain file name, so that no
    // name reaches outside the directory.
    static boost::filesystem::path listedFileIn(const boost::filesystem::path& directory,
                                                const std::string& name);

    // Removes each listed file from the directory, when it is there; a
    // failure is only a warning.
    static void removeListedFiles(const boost::filesystem::path& directory,
                                  const ActionWork::Names& names);

private:
    // Makes the detection's directory with its first record ("Starting",
    // this process) in it, never a moment without. Throws "Failed to create
    // execution directory" when it cannot, or when another run made it first.
    static void createWithFirstRecord(const boost::filesystem::path& directory,
                                      const ActionWork& work);
};

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
