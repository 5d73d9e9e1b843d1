#include "ToolRoot.hpp"

#include <cstdlib>

#include "ToolRootSetting.hpp"

namespace zelvor {
namespace platform {

namespace {

// Unset: taken from ZELVOR_TEST_TOOL_ROOT, so programs that tests start see
// the tests' root too.
std::string& root() {
    static std::string value = [] {
        const char* fromEnvironment = std::getenv("ZELVOR_TEST_TOOL_ROOT");
        return std::string(fromEnvironment ? fromEnvironment : "");
    }();
    return value;
}

}  // namespace

std::string tool_path(const std::string& systemPath) {
    return root() + systemPath;
}

void set_tool_root(const std::string& directory) {
    root() = directory;
    while (!root().empty() && root().back() == '/') {
        root().pop_back();
    }
}

}  // namespace platform
}  // namespace zelvor
