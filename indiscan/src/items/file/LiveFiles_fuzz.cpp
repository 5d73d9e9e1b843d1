// Fuzzes lsof output: any bytes, header line included. Parsing never fails;
// a line that is not an open regular file is skipped.
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "items/file/FileItemHandler.hpp"

using zelvor::indiscan::sensor::FileItem;
using zelvor::indiscan::sensor::FileItemHandler;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const FileItem::Dictionary::Ptr files = boost::make_shared<FileItem::Dictionary>();
    FileItemHandler::parseLSOF(in, files, false);
    return 0;
}
