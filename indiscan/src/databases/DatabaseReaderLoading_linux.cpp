#include <dlfcn.h>

#include <boost/filesystem/operations.hpp>

#include "databases/DatabaseReaders.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

void loadDatabaseReaders() {
    // Only ever the module installed beside the running program, named in
    // full: no search path or working directory picks the code loaded.
    boost::system::error_code error;
    const boost::filesystem::path program =
        boost::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw common::Exception("Cannot find the database readers: " + error.message());
    }
    const boost::filesystem::path module = program.parent_path() / ZELVOR_DATABASE_READERS_MODULE;
    // Kept loaded until the program ends; loading it installs the readers.
    if (::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
        const char* why = ::dlerror();
        throw common::Exception("Cannot load the database readers: " +
                                std::string(why ? why : module.string()));
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
