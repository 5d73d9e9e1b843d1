#pragma once

#include <boost/filesystem/path.hpp>

namespace zelvor {
namespace pln {

// An exclusive advisory lock over a whole lock file, given up by unlock()
// or when the object goes.
//
// It is a write record lock on the whole file, the kind other users of the
// queue's lock files take, so they exclude each other. Unlike a classic
// record lock it belongs to this object's open file description rather than
// to the process: closing some other descriptor of the same file does not
// drop it, and two objects in one process exclude each other as two
// processes do. The descriptor is close-on-exec, so no job inherits a lock.
class FileLock {
public:
    // Opens the lock file, which must exist; takes no lock yet.
    explicit FileLock(const boost::filesystem::path& lockFile);
    ~FileLock();

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Waits as long as needed.
    void lock();
    // False at once when another holder has it.
    bool tryLock();
    void unlock();
    bool locked() const { return _locked; }

private:
    boost::filesystem::path _path;
    int _descriptor;
    bool _locked;
};

}  // namespace pln
}  // namespace zelvor
