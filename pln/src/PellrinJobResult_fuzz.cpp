// Fuzzes the result file reader (see QueueFileFuzz.hpp).
#include "PellrinJobResult.hpp"
#include "QueueFileFuzz.hpp"

using zelvor::pln::PellrinJobResult;

namespace {
// std::string equality goes by length and bytes, so output with NUL bytes is compared in full.
bool same(const PellrinJobResult& first, const PellrinJobResult& again) {
    return first.exitCode == again.exitCode && first.stdOut == again.stdOut &&
           first.stdErr == again.stdErr && first.timestamp == again.timestamp &&
           first.expiration == again.expiration;
}
}  // namespace

// libFuzzer calls this again and again in one process; 0 tells it the input was handled.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zelvor::pln::fuzz_queue_file<PellrinJobResult>(data, size, same);
    return 0;
}
