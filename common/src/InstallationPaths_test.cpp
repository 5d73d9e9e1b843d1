// The installation layout as the agent's programs and the sibling modules
// lay it out.
#include "InstallationPaths.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using zelvor::common::InstallationPaths;
namespace fs = boost::filesystem;

// One table drives the test: each row pairs a path method with its expected place below the root,
// and is tried with the default, an empty and an absolute root. A new path method needs its own
// row here.
TEST(InstallationPaths, EveryPathUnderTheRoot) {
    const struct {
        const char* label;
        // std::function accepts a pointer to a const member function and calls it on the object
        // passed in.
        std::function<fs::path(const InstallationPaths&)> path;
        const char* underRoot;
    } cases[] = {
        {"tools", &InstallationPaths::tools, "Tools/Vantro"},
        {"tmp", &InstallationPaths::tmp, "Tools/Vantro/tmp"},
        {"cache", &InstallationPaths::cache, "Tools/Vantro/cache"},
        {"actions", &InstallationPaths::actions, "Tools/Vantro/actions"},
        {"jobs", &InstallationPaths::jobs, "Tools/Vantro/Jobs"},
        {"sensor", &InstallationPaths::sensorProgram, "Tools/Vantro/Sarvik"},
        {"runner", &InstallationPaths::jobRunner, "Tools/Vantro/Pellrin"},
        {"template", &InstallationPaths::bootstrapTemplate, "Tools/Vantro/bootstrap_template.sh"},
        {"blacklist", &InstallationPaths::fileBlacklist, "Tools/Vantro/FileItem-Blacklist.txt"},
        {"index", &InstallationPaths::indexDatabase, "Tools/Qorv/Halvane.db"},
        {"index pid", &InstallationPaths::indexPidFile, "Tools/Qorv/.pid"},
        {"trace", &InstallationPaths::traceDatabase, "monitor.db"},
    };
    for (const auto& c : cases) {
        const fs::path relative(c.underRoot);
        // Compared as text, to pin the exact spelling: the default root "." must show as a leading
        // "./".
        EXPECT_EQ("./" + relative.string(), c.path(InstallationPaths()).string()) << c.label;
        // An empty root must leave the bare relative form, with no slash in front.
        EXPECT_EQ(relative.string(), c.path(InstallationPaths(fs::path())).string()) << c.label;
        EXPECT_EQ(fs::path("/opt/zelvor") / relative, c.path(InstallationPaths("/opt/zelvor")))
            << c.label;
    }
}
