// Fuzzes the operators' blacklist: any bytes as the file's content, then a
// look-up of one path. Reading never fails; a bad line or a pattern the regex
// library gives up on is skipped.
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "items/file/FileBlacklist.hpp"

using zelvor::indiscan::sensor::FileBlacklist;
using zelvor::indiscan::sensor::FileItem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const boost::filesystem::path file =
        boost::filesystem::temp_directory_path() /
        ("fuzz-blacklist-" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const FileBlacklist blacklist(file);
    // The blacklist file itself: a regular file whose size is known.
    blacklist.isBlacklisted(FileItem::make(file.string(), "atrest", false));
    return 0;
}
