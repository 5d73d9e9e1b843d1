// Fuzzes the action work file: any bytes as the file's content. A read may
// fail only with an exception, and accepted file names must be plain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "FuzzScratchFile.hpp"
#include "actions/ActionWork.hpp"
#include "input/FileNames.hpp"

using zelvor::indiscan::action::ActionWorkFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path =
        zelvor::testing::FuzzScratchDirectory::instance().write("work.json", data, size);
    try {
        const ActionWorkFile work(path);
        if (work.files()) {
            for (const std::string& name : *work.files()) {
                if (!zelvor::indiscan::sensor::isPlainFileName(name)) {
                    std::abort();
                }
            }
        }
        if (work.maxRunTimeSecs() == 0) {
            std::abort();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
