#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>

#include "actions/ActionProgress.hpp"

namespace zelvor {
namespace indiscan {
namespace action {

// Where actions keep their directories and records, relative to the
// installation directory (the working directory of every run that uses
// them).
struct ActionDirectories {
    // The record's file in an action's directory.
    static constexpr const char* kProgressFile = "progress.json";

    // "Tools/Vantro/actions".
    static boost::filesystem::path actions();
    // "detection_<id>" in actions(): one directory per detection id.
    static boost::filesystem::path detection(uint32_t detectionId);
    // The record of the detection, its lock held until the object goes.
    // Every reader and writer of a record goes through here.
    static ActionProgress::Ptr progress(uint32_t detectionId);
};

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
