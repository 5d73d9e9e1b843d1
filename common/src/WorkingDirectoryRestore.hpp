#pragma once

#include <string>

namespace zelvor {
namespace common {

// Changes the process's current directory for the lifetime of the object.
class WorkingDirectoryRestore {
public:
    explicit WorkingDirectoryRestore(const std::string& directory);
    virtual ~WorkingDirectoryRestore();

    WorkingDirectoryRestore(const WorkingDirectoryRestore&) = delete;
    WorkingDirectoryRestore& operator=(const WorkingDirectoryRestore&) = delete;

private:
    std::string _restoreTo;
};

// The absolute current directory, or "" when it cannot be read.
std::string current_directory();

}  // namespace common
}  // namespace zelvor
