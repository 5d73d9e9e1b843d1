/*
 * Sets up and takes down the simulated macOS host around one test, and looks through /proc for
 * child processes the test left. The constructor points three process-wide settings, the temporary
 * directory, the tool root and PATH, into the guard's own directory. The destructor looks for
 * children first, then resets the host and the settings, so guards must not overlap in one
 * process.
 */
#include "MacHostGuard.hpp"

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TempFile.hpp"
#include "ToolRootSetting.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace testing {

// _dir is declared before _toolRoot, so it exists when the root's path is built; the old temporary
// directory is read before the body replaces it.
MacHostGuard::MacHostGuard()
    : _toolRoot(_dir / "root"), _previousTempDirectory(common::TempFile::defaultDirectory()) {
    host().reset();
    fs::create_directories(_dir / "tmp");
    common::TempFile::setDefaultDirectory((_dir / "tmp").string());
    fs::create_directories(_toolRoot / "usr/bin");
    platform::set_tool_root(_toolRoot.string());
    const char* path = std::getenv("PATH");
    _hadPath = path != nullptr;
    // Copied, because setenv below may invalidate the text getenv returned.
    _previousPath = _hadPath ? path : "";
    // An unset PATH gets no colon, since a trailing empty entry would mean the current directory.
    const std::string first = (_toolRoot / "usr/bin").string();
    ::setenv("PATH", (_hadPath ? first + ":" + _previousPath : first).c_str(), 1);
}

MacHostGuard::~MacHostGuard() {
    const std::vector<std::string> children = children_left();
    if (!children.empty()) {
        std::string report = "child processes left by the test:";
        for (const std::string& child : children) {
            report += "\n  " + child;
        }
        // A non-fatal failure, so the clean-up below still runs.
        ADD_FAILURE() << report;
    }
    host().reset();
    common::TempFile::setDefaultDirectory(_previousTempDirectory);
    platform::set_tool_root("");
    if (_hadPath) {
        ::setenv("PATH", _previousPath.c_str(), 1);
    } else {
        ::unsetenv("PATH");
    }
}

fs::path MacHostGuard::underRoot(const std::string& systemPath) const {
    // Joined as text, so systemPath must bring its own leading slash.
    return _toolRoot.string() + systemPath;
}

FakeTool MacHostGuard::fakeTool(const std::string& systemPath) const {
    return FakeTool(underRoot(systemPath));
}

std::map<std::string, std::string> MacHostGuard::programEnvironment() const {
    const fs::path description = _dir / "host.json";
    // Calls share one host.json; later changes to the host need another call to reach a program.
    host().save(description.string());
    return {{"ZELVOR_TEST_TOOL_ROOT", _toolRoot.string()},
            {"ZELVOR_TEST_MACOS_HOST", description.string()},
            {"PATH", std::getenv("PATH")}};
}

bool tool_root_in_this_build() {
#if defined(ZELVOR_TEST_SEAMS)
    return true;
#else
    return false;
#endif
}

std::vector<std::string> children_left() {
    std::vector<std::string> children;
    const std::string self = std::to_string(::getpid());
    boost::system::error_code ec;
    for (fs::directory_iterator entry("/proc", ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::string name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat((entry->path() / "stat").string());
        std::string line;
        if (!std::getline(stat, line)) {
            continue;  // gone meanwhile
        }
        // "<pid> (<name>) <state> <ppid> ...": the name may hold anything.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // From "12 (a) b) Z 7" this leaves " Z 7": state Z, parent 7.
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        std::string ppid;
        rest >> state >> ppid;
        if (ppid == self) {
            children.push_back(name + " " + state);
        }
    }
    return children;
}

}  // namespace testing
}  // namespace zelvor
