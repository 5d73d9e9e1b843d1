// Windows file hashing is not built yet.
#include "FileHasher.hpp"
#include "NotImplemented.hpp"

namespace zelvor {
namespace common {

std::string FileHasher::MD5(const boost::filesystem::path&) {
    not_implemented_on_this_platform("File hashing");
}

std::string FileHasher::Sha1(const boost::filesystem::path&) {
    not_implemented_on_this_platform("File hashing");
}

std::string FileHasher::Sha256(const boost::filesystem::path&) {
    not_implemented_on_this_platform("File hashing");
}

}  // namespace common
}  // namespace zelvor
