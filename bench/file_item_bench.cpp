// A background FileItem question measured in the process: the handler's
// evaluation of 1,000 indicators, each naming one file of 1 MiB by its full
// path ("is") with the file's MD5 and SHA-256, so that both digests are
// computed for every file and every indicator is a hit. The question is
// handed to the handler as parsed indicators, as one background run would
// evaluate it without the 32 KiB limit of one work file's input.
//
// The files are those of the directory named by ZELVOR_FILE_BENCH_DIR
// (file_item_bench.sh makes them and compares with md5sum and sha256sum);
// without it, 1,000 files of random bytes are made in the system's temporary
// directory and removed after.
#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "FileHasher.hpp"
#include "items/file/FileItemHandler.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::common::FileHasher;

namespace {

const int kFiles = 1000;
const size_t kFileBytes = 1 << 20;

struct BenchFiles {
    fs::path directory;
    bool owned = false;
    std::vector<std::string> paths;
    std::vector<std::string> md5;
    std::vector<std::string> sha256;

    BenchFiles() {
        const char* given = std::getenv("ZELVOR_FILE_BENCH_DIR");
        if (given != nullptr && *given != '\0') {
            directory = given;
        } else {
            directory = fs::temp_directory_path() / fs::unique_path("zelvor-file-bench-%%%%%%%%");
            owned = true;
            fs::create_directory(directory);
            std::mt19937_64 generator(42);
            std::vector<uint64_t> block(kFileBytes / sizeof(uint64_t));
            for (int i = 0; i < kFiles; ++i) {
                for (auto& word : block)
                    word = generator();
                std::ofstream out((directory / ("f" + std::to_string(i))).string(),
                                  std::ios::binary);
                out.write(reinterpret_cast<const char*>(block.data()), kFileBytes);
            }
        }
        for (fs::directory_iterator it(directory), end; it != end; ++it) {
            if (fs::is_regular_file(it->status())) {
                paths.push_back(it->path().string());
            }
        }
        if (paths.size() != kFiles) {
            throw std::runtime_error("expected 1000 files in " + directory.string());
        }
        // Not timed; also warms the page cache.
        for (const std::string& path : paths) {
            md5.push_back(FileHasher::MD5(path));
            sha256.push_back(FileHasher::Sha256(path));
        }
    }
    ~BenchFiles() {
        if (owned) {
            boost::system::error_code ec;
            fs::remove_all(directory, ec);
        }
    }
};

const BenchFiles& benchFiles() {
    static BenchFiles files;
    return files;
}

OpenIocIndicator::List::Ptr question(const BenchFiles& files) {
    const OpenIocIndicator::List::Ptr indicators = boost::make_shared<OpenIocIndicator::List>();
    for (int i = 0; i < kFiles; ++i) {
        std::string id = "0000000" + std::to_string(i);
        const OpenIocIndicator::Ptr indicator =
            boost::make_shared<OpenIocIndicator>("f" + id.substr(id.size() - 7));
        indicator->addField(boost::make_shared<OpenIocField>('9', '0', files.paths[i]));
        indicator->addField(boost::make_shared<OpenIocField>('A', '0', files.md5[i]));
        indicator->addField(boost::make_shared<OpenIocField>('C', '0', files.sha256[i]));
        indicators->push_back(indicator);
    }
    return indicators;
}

void backgroundQuestion(benchmark::State& state) {
    const BenchFiles& files = benchFiles();
    const EvaluationContext::Ptr context = boost::make_shared<EvaluationContext>(true, "", "", "1");
    FileItemHandler handler;
    for (auto _ : state) {
        state.PauseTiming();
        const OpenIocIndicator::List::Ptr indicators = question(files);
        state.ResumeTiming();
        handler.evaluate(context, indicators);
        state.PauseTiming();
        for (const OpenIocIndicator::Ptr& indicator : *indicators) {
            if (!indicator->hasHit() || indicator->hasMessage()) {
                state.SkipWithError(("no hit for " + indicator->indicatorId()).c_str());
            }
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kFiles) * int64_t(kFileBytes));
}

}  // namespace

BENCHMARK(backgroundQuestion)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
