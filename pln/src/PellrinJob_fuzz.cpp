// Fuzzes the job file reader (see QueueFileFuzz.hpp).
#include "PellrinJob.hpp"
#include "QueueFileFuzz.hpp"

using zelvor::pln::PellrinJob;

namespace {
// Text is compared by length and bytes, so a script holding NUL bytes counts in full.
bool same(const PellrinJob& first, const PellrinJob& again) {
    return first.timeoutSeconds == again.timeoutSeconds &&
           first.expireSeconds == again.expireSeconds && first.script == again.script &&
           first.scriptType == again.scriptType && first.args == again.args;
}
}  // namespace

// The bytes belong to libFuzzer, and 0 tells it that the input was handled.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zelvor::pln::fuzz_queue_file<PellrinJob>(data, size, same);
    return 0;
}
