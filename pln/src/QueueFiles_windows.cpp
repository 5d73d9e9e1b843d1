// The Windows file operations of the job queue are not built yet.
#include "NotImplemented.hpp"
#include "QueueFiles.hpp"

namespace zelvor {
namespace pln {

namespace {
const char* const kWhat = "The job queue's file operations";
}

void write_new_private_file(const std::string&, const std::string&, bool) {
    common::not_implemented_on_this_platform(kWhat);
}

void replace_file_atomically(const boost::filesystem::path&, const std::string&) {
    common::not_implemented_on_this_platform(kWhat);
}

bool make_private_directory(const boost::filesystem::path&) {
    common::not_implemented_on_this_platform(kWhat);
}

bool make_private_directories(const boost::filesystem::path&) {
    common::not_implemented_on_this_platform(kWhat);
}

bool create_lock_file(const boost::filesystem::path&) {
    common::not_implemented_on_this_platform(kWhat);
}

void require_private_directory(const boost::filesystem::path&) {
    common::not_implemented_on_this_platform(kWhat);
}

void require_private_file(const boost::filesystem::path&) {
    common::not_implemented_on_this_platform(kWhat);
}

}  // namespace pln
}  // namespace zelvor
