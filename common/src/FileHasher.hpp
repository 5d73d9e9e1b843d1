#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <functional>
#include <string>

#include "Exception.hpp"

namespace zelvor {
namespace common {

// MD5, SHA-1 and SHA-256 digests of regular files, as lower-case hexadecimal
// text. Each call reads the file once; anything but a regular file is refused
// so that a special file can never stall a job.
class FileHasher {
public:
    typedef boost::shared_ptr<FileHasher> Ptr;
    // Asked between reads: true ends the hashing with TimedOut, so a file
    // that never ends (or is too large for the time left) cannot hold a run.
    typedef std::function<bool()> Expired;

    // Thrown when `expired` answered true.
    class TimedOut : public Exception {
    public:
        TimedOut();
        ~TimedOut() override;
    };

    static std::string MD5(const boost::filesystem::path& path, const Expired& expired = {});
    static std::string Sha1(const boost::filesystem::path& path, const Expired& expired = {});
    static std::string Sha256(const boost::filesystem::path& path, const Expired& expired = {});
};

}  // namespace common
}  // namespace zelvor
