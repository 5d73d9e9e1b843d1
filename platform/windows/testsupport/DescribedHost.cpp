/*
 * Passes the host a test described in memory to the programs it starts, by way of a file and two
 * environment variables. The constructor makes the private directory with its reports subdirectory
 * and saves at once; later changes to the host reach the file only through save(). Reports are
 * read from disk afresh on each call.
 */
#include "DescribedHost.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

namespace zelvor {
namespace testing {

void describe_installation(const std::string& directory) {
    platform::sim::Host& host = platform::sim::host();
    const boost::filesystem::path drive = boost::filesystem::path(host.files.root()) / "C";
    boost::filesystem::create_directories(drive);
    // The link needs its parent directory, made just above. A second call on the same file tree
    // throws, as the link already exists.
    boost::filesystem::create_directory_symlink(directory, drive / "Zelvor");
    host.registry.key(HKEY_LOCAL_MACHINE, "Software\\Zelvor\\Zelvor Client")
        .sz("Path", "C:\\Zelvor");
}

DescribedHost::DescribedHost()
    : _directory(platform::sim::make_temporary_directory("described-host-")) {
    boost::filesystem::create_directory(_directory + "/reports");
    save();
}

DescribedHost::~DescribedHost() {
    // With an error code, a failed removal does not throw out of the destructor.
    boost::system::error_code ec;
    boost::filesystem::remove_all(_directory, ec);
}

void DescribedHost::save() {
    platform::sim::save_description(platform::sim::host(), descriptionFile());
}

std::map<std::string, std::string> DescribedHost::environment() const {
    return {{platform::sim::kDescriptionVariable, descriptionFile()},
            {platform::sim::kReportsVariable, _directory + "/reports"}};
}

std::vector<platform::sim::HostReport> DescribedHost::reports() const {
    return platform::sim::read_reports(_directory + "/reports");
}

platform::sim::HostReport DescribedHost::reportOf(const std::string& program) const {
    std::vector<platform::sim::HostReport> found;
    for (const platform::sim::HostReport& report : reports()) {
        if (report.program == program) {
            found.push_back(report);
        }
    }
    // EXPECT_EQ does not stop the test, so the caller still gets a report: a default one when none
    // matched, otherwise the first.
    EXPECT_EQ(1u, found.size()) << "reports of " << program;
    return found.empty() ? platform::sim::HostReport() : found.front();
}

}  // namespace testing
}  // namespace zelvor
