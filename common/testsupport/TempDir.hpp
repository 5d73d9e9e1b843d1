#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

namespace zelvor {
namespace testing {

// A fresh directory under the system's temporary directory, removed with all
// its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const boost::filesystem::path& path() const { return _path; }
    std::string str() const { return _path.string(); }
    boost::filesystem::path operator/(const std::string& name) const { return _path / name; }

private:
    boost::filesystem::path _path;
};

// Small file helpers for fixtures.
void writeFile(const boost::filesystem::path& path, const std::string& content);
std::string readFile(const boost::filesystem::path& path);
// Sets the last-write time of a path to now minus ageSeconds.
void setAge(const boost::filesystem::path& path, long ageSeconds);

}  // namespace testing
}  // namespace zelvor
