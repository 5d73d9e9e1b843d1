#pragma once

// The body of the queue file fuzzers: any bytes as a job or result file. A
// read may fail only with the reader's own error, and a record that was read
// survives a write and a second read unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Exception.hpp"
#include "FuzzScratchFile.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace pln {

template <typename Record>
void fuzz_queue_file(const uint8_t* data, size_t size,
                     bool (*same)(const Record& first, const Record& again)) {
    common::setup_logging_level(common::LOGGING_OFF);
    const testing::FuzzScratchDirectory& scratch = testing::FuzzScratchDirectory::instance();
    typename Record::Ptr record;
    try {
        record = Record::fromFile(scratch.write("record.xml", data, size));
    } catch (const common::Exception&) {
        return;
    }
    const std::string copy = scratch.file("copy.xml");
    record->toFile(copy);
    if (!same(*record, *Record::fromFile(copy))) {
        std::abort();
    }
}

}  // namespace pln
}  // namespace zelvor
