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

std::string childPath(const std::string& parent, const std::string& name) {
    if (!parent.empty() && parent.back() == '/') {
        return parent + name;
    }
    return parent + "/" + name;
}

// Walks below the named target through descriptors, so every entry is
// looked at where it was listed and nothing is reached through a link.
class TreeWalk {
public:
    explicit TreeWalk(RuleScanner& scanner) : _scanner(scanner) {}

    void directory(int descriptor, dev_t device, const std::string& path) {
        std::vector<std::pair<std::string, unsigned char>> entries;
        if (!list(descriptor, path, entries)) {
            return;
        }
        for (const auto& entry : entries) {
            const std::string child = childPath(path, entry.first);
            unsigned char type = entry.second;
            if (type == DT_UNKNOWN) {
                struct stat status;
                if (::fstatat(descriptor, entry.first.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                    noteFailure(child, errno);
                    continue;
                }
                type = S_ISDIR(status.st_mode)   ? DT_DIR
                       : S_ISREG(status.st_mode) ? DT_REG
                                                 : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                subdirectory(descriptor, device, entry.first, child);
            } else if (type == DT_REG) {
                file(descriptor, device, entry.first, child);
            }
            // Links, FIFOs, sockets and devices are not scanned.
        }
    }

private:
    void file(int parent, dev_t device, const std::string& name, const std::string& path) {
        struct stat status;
        common::PosixFileDescriptor descriptor(
            openEntry(parent, name, path, O_NONBLOCK | O_NOCTTY, status));
        // Changed since it was listed: only a regular file is read.
        if (descriptor < 0 || !S_ISREG(status.st_mode) ||
            (status.st_dev != device && _pseudo.contains(descriptor, status.st_dev))) {
            return;
        }
        _scanner.scanDescriptor(descriptor, path);
    }

    void subdirectory(int parent, dev_t device, const std::string& name, const std::string& path) {
        struct stat status;
        common::PosixFileDescriptor descriptor(
            openEntry(parent, name, path, O_DIRECTORY | O_NONBLOCK, status));
        // A mount point: another file system begins here.
        if (descriptor < 0 ||
            (status.st_dev != device && _pseudo.contains(descriptor, status.st_dev))) {
            return;
        }
        directory(descriptor, status.st_dev, path);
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

    // The names first, so the walk below holds one descriptor per level.
    bool list(int descriptor, const std::string& path,
              std::vector<std::pair<std::string, unsigned char>>& entries) {
        const int listing = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (listing < 0) {
            noteFailure(path, errno);
            return false;
        }
        DIR* stream = ::fdopendir(listing);
        if (stream == nullptr) {
            noteFailure(path, errno);
            ::close(listing);
            return false;
        }
        ::rewinddir(stream);
        errno = 0;
        while (const dirent* entry = ::readdir(stream)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                entries.emplace_back(name, entry->d_type);
            }
            errno = 0;
        }
        const int error = errno;
        ::closedir(stream);
        if (error != 0) {
            // What was listed before the failure is still scanned.
            noteFailure(path, error);
        }
        return true;
    }

    void noteFailure(const std::string& path, int error) {
        // Gone since it was listed, or turned into a link: nothing to read.
        if (error == ENOENT || error == ELOOP) {
            return;
        }
        _scanner.skip(path, errorText(error));
    }

    RuleScanner& _scanner;
    PseudoMounts _pseudo;
};

}  // namespace

void scanTree(RuleScanner& scanner, const std::string& target) {
    const OpenedPath opened = openNamedPath(target, /*allowDirectory=*/true);
    if (!opened.error.empty()) {
        throw common::Exception("Could not open target '" + target + "': " + opened.error);
    }
    common::PosixFileDescriptor descriptor(opened.descriptor);
    if (S_ISDIR(opened.status.st_mode)) {
        TreeWalk(scanner).directory(descriptor, opened.status.st_dev, target);
    } else {
        scanner.scanDescriptor(descriptor, target);
    }
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
