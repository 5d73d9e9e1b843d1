/*
 * Provides a self-removing scratch directory and helpers that write, read and back-date fixture
 * files.
 */
#include "TempDir.hpp"

#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zelvor {
namespace testing {

TempDir::TempDir() {
    std::string pattern = (boost::filesystem::temp_directory_path() / "zelvor-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    // Resolves symbolic links, so the path matches what code that canonicalizes its own paths
    // reports.
    _path = boost::filesystem::canonical(buffer.data());
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal without throwing from the destructor.
    boost::system::error_code ec;
    boost::filesystem::remove_all(_path, ec);
}

void writeFile(const boost::filesystem::path& path, const std::string& content) {
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    out << content;
}

std::string readFile(const boost::filesystem::path& path) {
    std::ifstream in(path.string(), std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream content;
    // An empty file sets failbit on content here, but str() still returns an empty string.
    content << in.rdbuf();
    return content.str();
}

void setAge(const boost::filesystem::path& path, long ageSeconds) {
    // An age of 3600 means an hour ago; a negative age gives a future time.
    boost::filesystem::last_write_time(path, std::time(nullptr) - ageSeconds);
}

}  // namespace testing
}  // namespace zelvor
