#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <string>

namespace zelvor {
namespace common {

// MD5, SHA-1 and SHA-256 digests of regular files, as lower-case hexadecimal
// text. Each call reads the file once; anything but a regular file is refused
// so that a special file can never stall a job.
class FileHasher {
public:
    typedef boost::shared_ptr<FileHasher> Ptr;

    static std::string MD5(const boost::filesystem::path& path);
    static std::string Sha1(const boost::filesystem::path& path);
    static std::string Sha256(const boost::filesystem::path& path);
};

}  // namespace common
}  // namespace zelvor
