// A background FileItem question with one MD5 "is" term answered from a file
// index of one million vFiles rows (no index on the digests), the index
// module counted as running so that the stored digest answers, the trace
// and the live files off; beside the sqlite3 command-line tool running the
// reader's digest statement on the same file. "hit": a stored digest;
// "miss": one the index does not hold (the reader then also runs its
// general statement). The database is written once, to the system's
// temporary directory, and removed after.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "QuestionEncoder.hpp"
#include "SiblingDatabases.hpp"
#include "databases/ZelvorFileIndexDb.hpp"
#include "items/file/FileItemHandler.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;

namespace {

const size_t kRows = 1000000;
const size_t kHitRow = 765432;

std::string digestOf(size_t row) {
    char text[33];
    std::snprintf(text, sizeof text, "%016zx%016zx", row * 2654435761u, row ^ 0x5bd1e995u);
    return text;
}

const std::string kMissDigest = "ffffffffffffffffffffffffffffffff";

struct BenchIndex {
    fs::path client;
    fs::path db;
    int pidFile = -1;

    BenchIndex() {
        client = fs::temp_directory_path() / fs::unique_path("zelvor-index-bench-%%%%%%%%");
        fs::create_directories(client / "Tools" / "Qorv");
        db = client / "Tools" / "Qorv" / "Halvane.db";
        zelvor::testing::FileIndexDatabase index(db);
        index.addMany(kRows, [](size_t i) {
            return zelvor::testing::IndexedFile{"/data/d" + std::to_string(i % 1000),
                                                "f" + std::to_string(i) + ".bin",
                                                i,
                                                digestOf(i),
                                                {},
                                                {}};
        });
        // The module runs: it holds a lock on its process-id file.
        pidFile = ::open((client / "Tools" / "Qorv" / ".pid").c_str(), O_RDWR | O_CREAT, 0644);
        if (pidFile < 0 || ::flock(pidFile, LOCK_EX) != 0) {
            throw std::runtime_error("cannot hold the index module's process-id file");
        }
        ::setenv("ZELVOR_TEST_CLIENT_DIR", (client.string() + "/").c_str(), 1);
    }
    ~BenchIndex() {
        ::close(pidFile);
        boost::system::error_code ec;
        fs::remove_all(client, ec);
    }
};

BenchIndex& benchIndex() {
    static BenchIndex index;
    return index;
}

void question(benchmark::State& state, const std::string& digest, size_t expectedLines) {
    benchIndex();
    const zelvor::testing::QuestionSpec spec{{{"ioc00001", {{'A', '0', digest}}}},
                                             {{'I', "MU"}, {'T', "DU"}, {'V', "0"}}};
    const std::string features = spec.workFeatures();
    const std::string input = spec.workInput();
    for (auto _ : state) {
        FileItemHandler handler;
        const auto lines = handler.evaluate(true, 0, features, input);
        if (lines->size() != expectedLines) {
            state.SkipWithError(
                ("unexpected answer: " + (lines->empty() ? std::string("none") : lines->front()))
                    .c_str());
            break;
        }
    }
}

void sqlite3Tool(benchmark::State& state, const std::string& digest) {
    const std::string command = "sqlite3 -readonly '" + benchIndex().db.string() + "' \"" +
                                ZelvorFileIndexDb::VFILES_SELECT_STR + " WHERE MD5='" + digest +
                                "' COLLATE NOCASE \" > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sqlite3 failed");
            break;
        }
    }
}

void BM_QuestionHit(benchmark::State& state) {
    question(state, digestOf(kHitRow), 1);
}
void BM_Sqlite3ToolHit(benchmark::State& state) {
    sqlite3Tool(state, digestOf(kHitRow));
}
void BM_QuestionMiss(benchmark::State& state) {
    question(state, kMissDigest, 0);
}
void BM_Sqlite3ToolMiss(benchmark::State& state) {
    sqlite3Tool(state, kMissDigest);
}

}  // namespace

BENCHMARK(BM_QuestionHit)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sqlite3ToolHit)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QuestionMiss)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sqlite3ToolMiss)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
