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
#if defined(ZELVOR_TEST_SEAMS)
        const char* fromEnvironment = std::getenv("ZELVOR_TEST_TOOL_ROOT");
        return std::string(fromEnvironment ? fromEnvironment : "");
#else
        return std::string();
#endif
    }();
    return value;
}

}  // namespace

std::string tool_path(const std::string& systemPath) {
#if defined(ZELVOR_TEST_SEAMS)
    return root() + systemPath;
#else
    // Only test builds look for the system's tools anywhere else.
    return systemPath;
#endif
}

void set_tool_root(const std::string& directory) {
    root() = directory;
    while (!root().empty() && root().back() == '/') {
        root().pop_back();
    }
}

}  // namespace platform
}  // namespace zelvor
