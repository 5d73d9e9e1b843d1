#pragma once
// A file tree under a private sandbox root: "C:\a\b" is <root>/C/a/b, "NUL"
// is /dev/null, paths that are already absolute host paths stay as they are.
// A WOW64 process with redirection on sees C:\Windows\SysWOW64 for
// C:\Windows\System32, as on the platform. The description names the root,
// so every program of a test works in the same tree.

#include <string>
#include <utility>
#include <vector>

#include "Area.hpp"
#include "Resources.hpp"

namespace zelvor {
namespace platform {
namespace sim {

class Files : public Area {
public:
    // Made on first use (C:\ always exists) unless a description named one.
    std::string root();
    Files& file(const std::string& windowsPath, const std::string& content);
    Files& directory(const std::string& windowsPath);
    // The host path the simulated calls use for a Windows path; the builders
    // place files where they are named, without redirection.
    std::string hostPath(const std::string& windowsPath, bool redirected = true);
    // And back: a host path inside the tree as the Windows path it stands
    // for ("<root>/C/a" is "C:\\a"); any other path as it is.
    std::string windowsPath(const std::string& hostPath) const;
    // This host made the tree at root (and removes it at the reset).
    bool owns(const std::string& root) const { return _ownsRoot && root == _root; }

    const char* section() const override { return "files"; }
    // Removes the tree when this host made it.
    void reset() override;
    void save(boost::property_tree::ptree& out) const override;
    void load(const boost::property_tree::ptree& in) override;

private:
    std::string _root;
    bool _ownsRoot = false;
};

// A new private directory under $TMPDIR (or /tmp) whose name begins with
// the prefix; throws std::runtime_error when none can be made.
std::string make_temporary_directory(const std::string& prefix);

// An open file handle.
struct FileObject : Resources::Object {
    int fd = -1;
    int shareMarks = -1;  // the descriptor that holds its share marks (ShareModes.hpp)
    // Made with security attributes that let child processes inherit it.
    bool inheritable = false;
    // Byte ranges (offset, length) this handle holds locked. The host file
    // carries one whole-file lock (flock) while any is held, so handles of
    // the same file exclude each other across processes and within one.
    std::vector<std::pair<ULONGLONG, ULONGLONG>> locked;
    ~FileObject() override;
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
