// Fuzzes a stored live-file set as it is read back: any bytes as the JSON
// array. A set that does not read back raises (and is listed anew); nothing
// else may happen. What reads back must serialize again.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include <indiscan/DocumentTypes.hpp>

#include "items/file/FileItem.hpp"

using zelvor::indiscan::sensor::FileItem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    FileItem::List::Ptr items;
    try {
        items = zelvor::indiscan::sensor::deserializeObjects<FileItem>(&FileItem::deserialize, in);
    } catch (const std::exception&) {
        return 0;
    }
    std::ostringstream out;
    zelvor::indiscan::sensor::serializeObjects<FileItem>(items, out);
    return 0;
}
