#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

namespace zelvor {
namespace common {

// Names a file that lives as long as the object: a fresh path made of a
// directory, a prefix, eight random hexadecimal digits and a suffix. The file
// is not created here; whatever exists under the path is removed on
// destruction.
class TempFile {
public:
    typedef boost::shared_ptr<TempFile> Ptr;

    TempFile(const std::string& directory, const std::string& prefix, const std::string& suffix);
    ~TempFile();

    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return _path; }

    // Eight lower-case hexadecimal digits from the system's random source,
    // so processes sharing a directory can neither predict nor collide on names.
    static std::string randomPart();

    // Gives the path up: the destructor then leaves it alone. For a name that
    // turned out to belong to someone else.
    void release() { _path.clear(); }

    // Process-wide directory for temporary files ("." until set).
    static const std::string& defaultDirectory();
    static void setDefaultDirectory(const std::string& directory);

private:
    std::string _path;
    static std::string _defaultDir;
};

}  // namespace common
}  // namespace zelvor
