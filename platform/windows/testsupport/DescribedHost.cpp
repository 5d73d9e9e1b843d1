#include "DescribedHost.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <stdexcept>

namespace zelvor {
namespace testing {

DescribedHost::DescribedHost() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/described-host-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("cannot create a directory for the host description");
    }
    _directory = buffer.data();
    boost::filesystem::create_directory(_directory + "/reports");
    save();
}

DescribedHost::~DescribedHost() {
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
    EXPECT_EQ(1u, found.size()) << "reports of " << program;
    return found.empty() ? platform::sim::HostReport() : found.front();
}

}  // namespace testing
}  // namespace zelvor
