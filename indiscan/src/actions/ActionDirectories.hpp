#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <string>

#include "actions/ActionProgress.hpp"

namespace zelvor {
namespace indiscan {
namespace action {

// Where actions keep their directories and records, relative to the
// installation directory (the working directory of every run that uses
// them).
struct ActionDirectories {
    // The action's own files in its directory: the record, its lock, and
    // the top rule file of a YARA action.
    static constexpr const char* kProgressFile = "progress.json";
    static constexpr const char* kLockFile = ".lock";
    static constexpr const char* kTopFile = "top.vantro.yara";

    // "Tools/Vantro/actions".
    static boost::filesystem::path actions();
    // "detection_<id>" in actions(): one directory per detection id.
    static boost::filesystem::path detection(uint32_t detectionId);
    // The record of the detection, its lock held until the object goes.
    // Every reader and writer of a record goes through here.
    static ActionProgress::Ptr progress(uint32_t detectionId);

    // Whether a file name stands for one of the action's own files (on
    // every platform, whatever its case): no file of the work may take it.
    static bool isActionsOwnName(const std::string& name);

    // Once the action of the directory has ended (its record complete, or
    // its process gone), removes what it left that must not stay: the
    // files its record lists for removal (its rule copies), temporary
    // records and the captures of its scanner. An action still at work, or
    // a directory without a readable record, is left alone. Never throws.
    static void removeLeftovers(const boost::filesystem::path& directory);
};

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
