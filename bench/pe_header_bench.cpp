// The PE header reader as a whole program (pe_headers) beside
// "x86_64-w64-mingw32-objdump -p", each over the same files in one run, in
// turns; both write their output to a file. Prints the median wall and CPU
// seconds of each and the ratio of the medians (goal: at most 1).
//
// Usage: pe_header_bench <pe_headers program> <objdump program> <file>...
// ZELVOR_PE_BENCH_RUNS sets the turns (21 by default). pe_header_bench.sh
// builds the programs, names the DLLs of Debian's mingw-w64 packages and
// runs this on one processor.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "AlternatingRuns.hpp"
#include "ProgramRunner.hpp"
#include "TempDir.hpp"

using zelvor::bench::Contender;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;

namespace {

void run(std::vector<std::string> argv, const std::vector<std::string>& files,
         const std::string& output) {
    argv.insert(argv.end(), files.begin(), files.end());
    ProgramOptions options;
    options.outputFile = output;
    options.deadline = std::chrono::seconds(300);
    const ProgramResult r = zelvor::testing::runProgram(argv, options);
    if (r.timedOut || r.exitStatus != 0) {
        throw std::runtime_error(argv[0] + " failed: " + r.err.substr(0, 300));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "Usage: %s <pe_headers program> <objdump program> <file>...\n",
                     argv[0]);
        return 2;
    }
    try {
        const std::string reader = argv[1];
        const std::string objdump = argv[2];
        const std::vector<std::string> files(argv + 3, argv + argc);
        const int turns = zelvor::bench::turnsFrom("ZELVOR_PE_BENCH_RUNS", 21);
        const zelvor::testing::TempDir work;
        const std::string readerOut = (work / "pe_headers.out").string();
        const std::string objdumpOut = (work / "objdump.out").string();
        const std::vector<Contender> contenders = {
            {"pe_headers (the PE header reader)", [&] { run({reader}, files, readerOut); }, {}},
            {"x86_64-w64-mingw32-objdump -p",
             [&] {
                 run({objdump, "-p"}, files, objdumpOut);
             },
             {}},
        };
        const std::vector<zelvor::bench::Timings> timings =
            zelvor::bench::runAlternating(contenders, turns);
        std::printf("%zu files; median of %d alternating runs, seconds\n", files.size(), turns);
        zelvor::bench::printMedians(contenders, timings);
        zelvor::bench::printWallRatio("wall ratio, reader / objdump -p (goal: <= 1)", timings[0],
                                      timings[1]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pe_header_bench: %s\n", e.what());
        return 1;
    }
}
