#pragma once

#include <stdlib.h>

#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvor {
namespace testing {

// For fuzzers of readers that take a path: a private directory for the
// whole run (removed at exit), with named files rewritten per input.
class FuzzScratchDirectory {
public:
    static const FuzzScratchDirectory& instance() {
        static const FuzzScratchDirectory directory;
        return directory;
    }
    // Writes the bytes as the file's whole content and returns its path.
    std::string write(const std::string& name, const uint8_t* data, size_t size) const {
        const std::string path = file(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + path);
        }
        return path;
    }
    std::string file(const std::string& name) const { return _path + "/" + name; }

    ~FuzzScratchDirectory() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(_path, ignored);
    }

private:
    FuzzScratchDirectory() {
        std::string pattern =
            (boost::filesystem::temp_directory_path() / "zelvor-fuzz-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + pattern);
        }
        _path = buffer.data();
    }

    std::string _path;
};

}  // namespace testing
}  // namespace zelvor
