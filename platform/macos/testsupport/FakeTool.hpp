#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <vector>

namespace zelvor {
namespace testing {

// A stand-in for a system tool: a bash script at the path that records the
// arguments of every run (beside itself, in "<name>.runs"), then prints its
// output and ends with its status, or runs a body of the test's own. Writing
// the script anew starts its record anew.
class FakeTool {
public:
    explicit FakeTool(boost::filesystem::path path);

    const FakeTool& prints(const std::string& output, int status = 0) const;
    const FakeTool& runsScript(const std::string& bashBody) const;

    // The arguments of each run so far, without the program's own name.
    std::vector<std::vector<std::string>> runs() const;
    const boost::filesystem::path& path() const { return _path; }

private:
    boost::filesystem::path _path;
};

}  // namespace testing
}  // namespace zelvor
