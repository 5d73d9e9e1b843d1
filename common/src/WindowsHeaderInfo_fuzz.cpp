// Fuzzes the PE header reader: any bytes as a file. It never throws, and
// what it lists stays in proportion to the file: names are shorter than
// 4,096 characters and, all together, at most a few times the file's size.
// Seeds: the small PE files the mingw-w64 cross compilers made for the tests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Logging.hpp"
#include "PeFile.hpp"
#include "WindowsHeaderInfo.hpp"

using zelvor::common::PeBytes;
using zelvor::common::WindowsHeaderInfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zelvor::common::setup_logging_level(zelvor::common::LOGGING_OFF);
    PeBytes file(std::string(reinterpret_cast<const char*>(data), size));
    const WindowsHeaderInfo info(file);
    // Each walk may take four times its section's bytes; the DLL name is
    // no longer than the file.
    std::size_t characters = info.dllExportName().size();
    for (const auto* names : {info.exportFunctions().get(), info.importFunctions().get()}) {
        for (const std::wstring& name : *names) {
            if (name.size() >= 4096) {
                std::abort();
            }
            characters += name.size() + 1;
        }
    }
    if (characters > 8 * size + 4096 || info.sections()->size() > 65535) {
        std::abort();
    }
    return 0;
}
