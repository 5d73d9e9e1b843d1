// The Windows lock of the job queue is not built yet.
#include "FileLock.hpp"
#include "NotImplemented.hpp"

namespace zelvor {
namespace pln {

FileLock::FileLock(const boost::filesystem::path& lockFile)
    : _path(lockFile), _descriptor(-1), _locked(false) {
    common::not_implemented_on_this_platform("The job queue's file lock");
}

FileLock::~FileLock() = default;

void FileLock::lock() {
    common::not_implemented_on_this_platform("The job queue's file lock");
}

bool FileLock::tryLock() {
    common::not_implemented_on_this_platform("The job queue's file lock");
}

void FileLock::unlock() {
    common::not_implemented_on_this_platform("The job queue's file lock");
}

}  // namespace pln
}  // namespace zelvor
