// Digest throughput of FileHasher over one large file held in the page cache.
// The file is named by ZELVOR_HASH_BENCH_FILE; without it a 256 MiB file of
// random bytes is made in the system's temporary directory and removed after.
#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "FileHasher.hpp"

namespace fs = boost::filesystem;
using zelvor::common::FileHasher;

namespace {

struct BenchFile {
    fs::path path;
    bool owned = false;

    BenchFile() {
        const char* given = std::getenv("ZELVOR_HASH_BENCH_FILE");
        if (given != nullptr && *given != '\0') {
            path = given;
            return;
        }
        path = fs::temp_directory_path() / fs::unique_path("zelvor-hash-bench-%%%%%%%%");
        owned = true;
        std::ofstream out(path.string(), std::ios::binary);
        std::mt19937_64 generator(42);
        std::vector<uint64_t> block(1 << 17);  // 1 MiB
        for (int mb = 0; mb < 256; ++mb) {
            for (auto& word : block)
                word = generator();
            out.write(reinterpret_cast<const char*>(block.data()), block.size() * sizeof(uint64_t));
        }
    }
    ~BenchFile() {
        if (owned) {
            boost::system::error_code ec;
            fs::remove(path, ec);
        }
    }
};

const BenchFile& benchFile() {
    static BenchFile file;
    return file;
}

template <std::string (*Digest)(const fs::path&, const FileHasher::Expired&)>
void hashFile(benchmark::State& state) {
    const fs::path& path = benchFile().path;
    const auto size = static_cast<int64_t>(fs::file_size(path));
    Digest(path, {});  // warm the page cache
    for (auto _ : state) {
        benchmark::DoNotOptimize(Digest(path, {}));
    }
    state.SetBytesProcessed(state.iterations() * size);
}

}  // namespace

BENCHMARK_TEMPLATE(hashFile, &FileHasher::MD5)->Name("MD5")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(hashFile, &FileHasher::Sha1)->Name("SHA1")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(hashFile, &FileHasher::Sha256)->Name("SHA256")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
