// Fuzzes the progress record: any bytes as "progress.json". A read may fail
// only with an exception; a record that reads is written back and must read
// back with the same state and number of lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>

#include "FuzzScratchFile.hpp"
#include "actions/ActionProgress.hpp"

using zelvor::indiscan::action::ActionProgress;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path =
        zelvor::testing::FuzzScratchDirectory::instance().write("progress.json", data, size);
    try {
        uint32_t pid;
        bool complete;
        ActionProgress::Lines lines;
        {
            ActionProgress first(path, true);
            std::ostringstream printed;
            first.emitTo(printed);
            first.write();
            pid = first.pid();
            complete = first.isComplete();
            lines = *first.results();
        }  // gives the lock up for the second reader
        const ActionProgress again(path, true);
        if (again.pid() != pid || again.isComplete() != complete) {
            std::abort();
        }
        // Text that is not UTF-8 is written as Latin-1, so only UTF-8 text
        // reads back byte for byte; all of it must read back.
        if (again.results()->size() != lines.size()) {
            std::abort();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
