#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "Exception.hpp"
#include "OpenedPath.hpp"
#include "PosixFileDescriptor.hpp"
#include "PseudoFileSystems.hpp"
#include "ScanTargets.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

namespace {

// A directory entry as listed: its name and the type the listing gave.
typedef std::pair<std::string, unsigned char> Entry;

// One directory on the way down from the target: what of it is left to walk
// and how to know it again. Neither a descriptor nor a path: however deep
// the tree, the walk holds two descriptors and one path.
struct Level {
    std::string name;  // in its parent; empty for the target
    dev_t device;
    ino_t inode;
    size_t pathLength;  // of the walk's path while in this directory
    std::vector<Entry> entries;
    size_t next;
};

// Walks below the named target through descriptors, so every entry is
// looked at where it was listed and nothing is reached through a link. The
// directories on the way down are a stack of their own, not the call stack.
class TreeWalk {
public:
    TreeWalk(RuleScanner& scanner, int target, const std::string& path)
        : _scanner(scanner), _target(target), _path(path) {}

    void walk(const struct stat& status) {
        enter(_target, std::string(), status);
        while (!_levels.empty()) {
            Level& level = _levels.back();
            if (level.next == level.entries.size()) {
                leave();
                continue;
            }
            // Taken out: entering a subdirectory may move the levels.
            const Entry entry = std::move(level.entries[level.next++]);
            visit(entry.first, entry.second);
        }
    }

private:
    int current() const { return _current.owns() ? static_cast<int>(_current) : _target; }

    std::string pathOf(const std::string& name) const {
        if (!_path.empty() && _path.back() == '/') {
            return _path + name;
        }
        return _path + "/" + name;
    }

    void visit(const std::string& name, unsigned char type) {
        if (type == DT_UNKNOWN) {
            struct stat status;
            if (::fstatat(current(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                noteFailure(pathOf(name), errno);
                return;
            }
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            subdirectory(name);
        } else if (type == DT_REG) {
            file(name);
        }
        // Links, FIFOs, sockets and devices are not scanned.
    }

    void file(const std::string& name) {
        const std::string path = pathOf(name);
        struct stat status;
        common::PosixFileDescriptor descriptor(
            openEntry(current(), name, path, O_NONBLOCK | O_NOCTTY, status));
        // Changed since it was listed: only a regular file is read.
        if (descriptor < 0 || !S_ISREG(status.st_mode) ||
            (status.st_dev != _levels.back().device &&
             _pseudo.contains(descriptor, status.st_dev))) {
            return;
        }
        _scanner.scanFile(descriptor, status, path);
    }

    void subdirectory(const std::string& name) {
        const std::string path = pathOf(name);
        struct stat status;
        common::PosixFileDescriptor descriptor(
            openEntry(current(), name, path, O_DIRECTORY | O_NONBLOCK, status));
        // A mount point: another file system begins here.
        if (descriptor < 0 || (status.st_dev != _levels.back().device &&
                               _pseudo.contains(descriptor, status.st_dev))) {
            return;
        }
        // The parent is reached again through "..": only the child stays open.
        _current = std::move(descriptor);
        _path = path;
        enter(_current, name, status);
    }

    // Lists the directory open as `descriptor` and makes it the deepest level.
    void enter(int descriptor, const std::string& name, const struct stat& status) {
        Level level{name, status.st_dev, status.st_ino, _path.size(), {}, 0};
        list(descriptor, level.entries);
        _levels.push_back(std::move(level));
    }

    // Back to the parent of the deepest level, through its "..", or when
    // that is not the parent any more (moved meanwhile) by its names from
    // the target. A parent that cannot be reached either way leaves the rest
    // of its entries out, as the parent's own parent is tried.
    void leave() {
        _levels.pop_back();
        while (!_levels.empty()) {
            const Level& parent = _levels.back();
            _path.resize(parent.pathLength);
            if (_levels.size() == 1) {
                _current = common::PosixFileDescriptor();
                return;
            }
            common::PosixFileDescriptor reopened = reopen(parent);
            if (reopened.owns()) {
                _current = std::move(reopened);
                return;
            }
            _scanner.skip(_path, "moved while it was scanned", /*ownLimit=*/true);
            _levels.pop_back();
        }
        _current = common::PosixFileDescriptor();
    }

    common::PosixFileDescriptor reopen(const Level& parent) {
        if (_current.owns()) {
            common::PosixFileDescriptor up(openDirectory(_current, ".."));
            if (isLevel(up, parent)) {
                return up;
            }
        }
        // From the target down, each directory checked on the way.
        common::PosixFileDescriptor at;
        for (size_t i = 1; i < _levels.size(); ++i) {
            common::PosixFileDescriptor next(
                openDirectory(at.owns() ? static_cast<int>(at) : _target, _levels[i].name));
            if (!isLevel(next, _levels[i])) {
                return common::PosixFileDescriptor();
            }
            at = std::move(next);
        }
        return at;
    }

    static int openDirectory(int parent, const std::string& name) {
        int descriptor;
        do {
            descriptor = ::openat(parent, name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        } while (descriptor < 0 && errno == EINTR);
        return descriptor;
    }

    static bool isLevel(int descriptor, const Level& level) {
        struct stat status;
        return descriptor >= 0 && ::fstat(descriptor, &status) == 0 &&
               status.st_dev == level.device && status.st_ino == level.inode;
    }

    // An entry of the directory `parent`, never through a link, and what it
    // is once open; -1 (noted when it matters) when it cannot be opened.
    int openEntry(int parent, const std::string& name, const std::string& path, int flags,
                  struct stat& status) {
        int descriptor;
        do {
            descriptor = ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor < 0) {
            noteFailure(path, errno);
            return -1;
        }
        if (::fstat(descriptor, &status) != 0) {
            noteFailure(path, errno);
            ::close(descriptor);
            return -1;
        }
        return descriptor;
    }

    // The names first, so that the walk below holds no listing open.
    void list(int descriptor, std::vector<Entry>& entries) {
        const int listing = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (listing < 0) {
            noteFailure(_path, errno);
            return;
        }
        DIR* stream = ::fdopendir(listing);
        if (stream == nullptr) {
            noteFailure(_path, errno);
            ::close(listing);
            return;
        }
        ::rewinddir(stream);
        errno = 0;
        while (const dirent* entry = ::readdir(stream)) {
            const char* name = entry->d_name;
            if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) {
                entries.emplace_back(name, entry->d_type);
            }
            errno = 0;
        }
        const int error = errno;
        ::closedir(stream);
        if (error != 0) {
            // What was listed before the failure is still scanned.
            noteFailure(_path, error);
        }
    }

    void noteFailure(const std::string& path, int error) {
        // Gone since it was listed, or turned into a link: nothing to read.
        if (error == ENOENT || error == ELOOP) {
            return;
        }
        _scanner.skip(path, errorText(error), isOwnLimit(error));
    }

    RuleScanner& _scanner;
    PseudoMounts _pseudo;
    const int _target;
    // The deepest level's directory, unless that is the target.
    common::PosixFileDescriptor _current;
    // The deepest level's path, as the result lines name what lies in it.
    std::string _path;
    std::vector<Level> _levels;
};

}  // namespace

void scanTree(RuleScanner& scanner, const std::string& target) {
    const OpenedPath opened = openNamedPath(target, /*allowDirectory=*/true);
    if (!opened.error.empty()) {
        throw common::Exception("Could not open target '" + target + "': " + opened.error);
    }
    common::PosixFileDescriptor descriptor(opened.descriptor);
    if (S_ISDIR(opened.status.st_mode)) {
        TreeWalk(scanner, descriptor, target).walk(opened.status);
    } else {
        scanner.scanFile(descriptor, opened.status, target);
    }
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
