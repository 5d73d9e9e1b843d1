#pragma once

#include <chrono>
#include <string>

namespace zelvor {
namespace dsk {

// How running wrappers keep their capture files from each other's start-up
// clean-up when several share a working directory: each holds a shared lock
// on its capture files for as long as it uses them, and the clean-up deletes
// only files it can lock exclusively. The directory itself is locked
// exclusively while a wrapper creates and locks its capture files and while
// the clean-up runs, so a file is never seen between its creation and its
// lock.
class CaptureFileLock {
public:
    enum Mode { kShared, kExclusive };

    // Opens the path (a file or a directory) and takes the lock, trying for
    // at most the given time, so a lock held by anyone else for long never
    // stops a run. Holds nothing when the path cannot be opened or the lock
    // stays taken elsewhere.
    CaptureFileLock(const std::string& path, Mode mode, std::chrono::milliseconds patience);
    ~CaptureFileLock();

    CaptureFileLock(const CaptureFileLock&) = delete;
    CaptureFileLock& operator=(const CaptureFileLock&) = delete;

    bool held() const { return _held; }

private:
    int _descriptor;
    bool _held;
};

}  // namespace dsk
}  // namespace zelvor
