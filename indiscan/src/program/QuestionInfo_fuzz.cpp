// Fuzzes the work file: any bytes as the file Sarvik is handed. Reading may
// fail only with an exception, never by running out of stack.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "FuzzScratchFile.hpp"
#include "program/QuestionInfo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path =
        zelvor::testing::FuzzScratchDirectory::instance().write("work.xml", data, size);
    try {
        zelvor::indiscan::sensor::QuestionInfo question(path);
    } catch (const std::exception&) {
    }
    return 0;
}
