// Fuzzes the progress record: any bytes as "progress.json". A read may fail
// only with an exception; a record that reads is written back and must read
// back the same.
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
        ActionProgress first(path, true);
        std::ostringstream printed;
        first.emitTo(printed);
        first.write();
        const ActionProgress again(path, false);
        if (again.pid() != first.pid() || again.isComplete() != first.isComplete() ||
            again.progress() != first.progress() || *again.results() != *first.results()) {
            std::abort();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
