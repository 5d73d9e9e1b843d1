// Built into every test program: the process's own empty installation
// directory (TestInstallation.hpp).
#include <stdlib.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class OwnInstallation {
public:
    OwnInstallation() : _creator(::getpid()) {
        // A caller's choice (a test starting a test program) stands.
        if (::getenv("ZELVOR_TEST_CLIENT_DIR") != nullptr) {
            return;
        }
        boost::system::error_code ignored;
        const std::string pattern =
            (boost::filesystem::temp_directory_path(ignored) / "zelvor-installation-XXXXXX")
                .string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) {
            // Without one the programs would fall back to the real installation.
            std::perror("cannot make the test installation directory");
            std::_Exit(1);
        }
        _root = buffer.data();
        ::setenv("ZELVOR_TEST_CLIENT_DIR", (_root + "/").c_str(), 1);
    }
    // Only by the process that made it: a forked child that exits must not
    // take it from its parent.
    ~OwnInstallation() {
        if (!_root.empty() && ::getpid() == _creator) {
            boost::system::error_code ignored;
            boost::filesystem::remove_all(_root, ignored);
        }
    }

private:
    const pid_t _creator;
    std::string _root;
};

const OwnInstallation gOwnInstallation;

}  // namespace
