// Windows file hashing is not built yet.
#include "FileHasher.hpp"
#include "NotImplemented.hpp"

namespace zelvor {
namespace common {

FileHasher::TimedOut::TimedOut() : Exception("Hashing did not complete in time") {}
FileHasher::TimedOut::~TimedOut() = default;

std::string FileHasher::MD5(const boost::filesystem::path&, const Expired&) {
    not_implemented_on_this_platform("File hashing");
}

std::string FileHasher::Sha1(const boost::filesystem::path&, const Expired&) {
    not_implemented_on_this_platform("File hashing");
}

std::string FileHasher::Sha256(const boost::filesystem::path&, const Expired&) {
    not_implemented_on_this_platform("File hashing");
}

}  // namespace common
}  // namespace zelvor
