/*
 * Maps Windows paths onto a directory tree of the host machine and back, and builds files and
 * directories in it. The tree is made when its root is first asked for, unless a loaded
 * description has named one, and the ownership flag decides whether the reset removes it. Paths
 * are resolved one component at a time against what is on disk, so that names match without regard
 * to case on a case-sensitive file system. The builders go through the same mapping as the
 * simulated calls, with redirection off.
 */
#include "Files.hpp"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cctype>
#include <fstream>
#include <stdexcept>

#include "SimulatedHost.hpp"

namespace zelvor {
namespace platform {
namespace sim {

std::string Files::root() {
    if (_root.empty()) {
        _root = make_temporary_directory("simhost-");
        _ownsRoot = true;
        // C:\ always exists on the platform.
        boost::filesystem::create_directory(_root + "/C");
    }
    return _root;
}

namespace {

// An empty base yields the bare name without a leading slash, which keeps the path relative to the
// current directory.
std::string joined(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "/" + name;
}

// The entry of a directory whose name equals the given one without regard
// to case; "" when there is none.
std::string entryLike(const std::string& directory, const std::string& name) {
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) {
        return "";
    }
    const std::wstring folded = fold(widen(name));
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        if (fold(widen(entry->d_name)) == folded) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// A relative path below base found as the platform finds names: without
// regard to case. Once a component is missing the rest stays as written.
std::string resolvedBelow(const std::string& base, const std::string& relative) {
    std::string path = base;
    bool missing = false;
    size_t start = 0;
    // With "a/b" the passes start at 0 and 2, and the next start, 4, lies past the size of 3 and
    // ends the loop. Empty components, as from a doubled or trailing slash, are skipped.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) {
            end = relative.size();
        }
        const std::string name = relative.substr(start, end - start);
        start = end + 1;
        if (name.empty()) {
            continue;
        }
        std::string next = joined(path, name);
        struct stat info;
        // The exact spelling is tried first and the directory is searched just when that fails, so
        // of two names that differ in case the one written wins. lstat does not follow links, so a
        // link whose target is gone still counts as present.
        if (!missing && name != "." && name != ".." && ::lstat(next.c_str(), &info) != 0) {
            const std::string like = entryLike(path, name);
            if (like.empty()) {
                missing = true;
            } else {
                next = joined(path, like);
            }
        }
        path = next;
    }
    return path;
}

}  // namespace

std::string Files::hostPath(const std::string& windowsPath, bool redirected) {
    std::string path = windowsPath;
    if (path.compare(0, 4, "\\\\?\\") == 0) {
        path = path.substr(4);
    }
    if (foldNarrow(path) == "nul") {
        return "/dev/null";
    }
    // Has to come before the backslashes are turned round, or a path that begins with a backslash
    // would be taken for a host path.
    if (!path.empty() && path[0] == '/') {
        return path;  // already a path of this machine (temporary files)
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        std::string rest = path.substr(2);
        while (!rest.empty() && rest[0] == '/') {
            rest.erase(0, 1);
        }
        const std::string system32 = "windows/system32";
        // The character after the prefix must end the path or be a slash: "Windows/System32/a.dll"
        // becomes "Windows/SysWOW64/a.dll", while "Windows/System32x" stays as it is. Comparing
        // the prefix first also ensures that rest is long enough to be indexed there.
        if (redirected && host().wow64.isWow64() && !host().wow64.state.disabled &&
            foldNarrow(rest.substr(0, system32.size())) == system32 &&
            (rest.size() == system32.size() || rest[system32.size()] == '/')) {
            rest = "Windows/SysWOW64" + rest.substr(system32.size());
        }
        // Drive directories are upper case on disk, and windowsPath relies on that to recognise
        // them.
        const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        return resolvedBelow(root() + "/" + drive, rest);
    }
    return resolvedBelow("", path);  // below the current directory
}

std::string Files::windowsPath(const std::string& hostPath) const {
    if (_root.empty()) {
        return hostPath;
    }
    boost::system::error_code ec;
    // Links in the root are resolved here but not in the argument, so a path matches when it is
    // given in its resolved form.
    const std::string root = boost::filesystem::canonical(_root, ec).string();
    // With the root "/tmp/x", "/tmp/x/C" gives "C:\" and "/tmp/x/C/a" gives "C:\a". "/tmp/x/Cache"
    // comes back unchanged, because a single capital letter must be followed by a slash or the
    // end.
    if (ec || hostPath.size() < root.size() + 2 || hostPath.compare(0, root.size(), root) != 0 ||
        hostPath[root.size()] != '/' ||
        !std::isupper(static_cast<unsigned char>(hostPath[root.size() + 1])) ||
        (hostPath.size() > root.size() + 2 && hostPath[root.size() + 2] != '/')) {
        return hostPath;
    }
    std::string path = std::string(1, hostPath[root.size() + 1]) + ":\\";
    if (hostPath.size() > root.size() + 3) {
        path += hostPath.substr(root.size() + 3);
    }
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

Files& Files::file(const std::string& windowsPath, const std::string& content) {
    const boost::filesystem::path target(hostPath(windowsPath, false));
    // Missing parent directories are made first, since opening the stream creates just the file. A
    // file already there is replaced.
    boost::filesystem::create_directories(target.parent_path());
    std::ofstream out(target.string(), std::ios::binary);
    out << content;
    return *this;
}

Files& Files::directory(const std::string& windowsPath) {
    boost::filesystem::create_directories(hostPath(windowsPath, false));
    return *this;
}

void Files::reset() {
    if (_ownsRoot) {
        boost::system::error_code ec;
        // Errors are swallowed through ec, so a tree that cannot be fully removed does not stop
        // the reset. Clearing the root afterwards makes the next call of root() create a new tree.
        boost::filesystem::remove_all(_root, ec);
    }
    _root.clear();
    _ownsRoot = false;
}

void Files::save(boost::property_tree::ptree& out) const {
    if (!_root.empty()) {
        out.put("root", _root);
    }
}

void Files::load(const boost::property_tree::ptree& in) {
    const auto root = in.get_optional<std::string>("root");
    // Loading a description that names this host's own tree changes nothing; otherwise the host
    // would give up ownership and the reset would leave the tree behind.
    if (root && !owns(*root)) {
        _root = *root;
        _ownsRoot = false;  // the test that described it removes it
    }
}

std::string make_temporary_directory(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp writes the final name over the six X characters in place, so it needs a writable
    // buffer with a terminating null.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("cannot create a directory like " + pattern);
    }
    return buffer.data();
}

FileObject::~FileObject() {
    if (shareMarks >= 0) {
        ::close(shareMarks);
    }
    if (fd >= 0) {
        ::close(fd);  // gives up the host lock with the last descriptor
    }
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
