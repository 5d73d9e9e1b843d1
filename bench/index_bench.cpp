// A background FileItem question with one MD5 "is" term answered from a file
// index of one million vFiles rows (no index on the digests), as the whole
// program: Sarvik run with "--background" in a test installation tree,
// started, loading the database module, answering and exiting. The index
// module counts as running, so the stored digest answers; the trace and the
// live files are off. Beside it, in turns and started the same way, the
// sqlite3 command-line tool running the reader's digest statement on the
// same file. "hit": a stored digest; "miss": one the index does not hold
// (the reader then also takes the general statement's rows, in the same
// reading of the table).
//
// Needs a build with -DZELVOR_TEST_SEAMS=ON (index_bench.sh builds one, pins
// it to one processor and runs this). ZELVOR_INDEX_BENCH_RUNS sets the turns
// (9 by default).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "AlternatingRuns.hpp"
#include "InstallationTree.hpp"
#include "ProgramRunner.hpp"
#include "QuestionEncoder.hpp"
#include "SiblingDatabases.hpp"

namespace fs = boost::filesystem;
using zelvor::bench::Contender;
using zelvor::testing::InstallationTree;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;

namespace {

const size_t kRows = 1000000;
const size_t kHitRow = 765432;
const char* const kSelect = "SELECT Path, Name, Size, Modified, MD5, SHA1, SHA256 FROM vFiles ";

std::string digestOf(size_t row) {
    char text[33];
    std::snprintf(text, sizeof text, "%016zx%016zx", row * 2654435761u, row ^ 0x5bd1e995u);
    return text;
}

const std::string kMissDigest = "ffffffffffffffffffffffffffffffff";

class IndexBench {
public:
    IndexBench() : _db(_tree.root() / "Tools" / "Qorv" / "Halvane.db") {
        fs::create_directories(_db.parent_path());
        zelvor::testing::FileIndexDatabase index(_db);
        index.addMany(kRows, [](size_t i) {
            return zelvor::testing::IndexedFile{"/data/d" + std::to_string(i % 1000),
                                                "f" + std::to_string(i) + ".bin",
                                                i,
                                                digestOf(i),
                                                {},
                                                {}};
        });
        // The module runs: it holds a lock on its process-id file.
        _pidFile = ::open((_db.parent_path() / ".pid").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (_pidFile < 0 || ::flock(_pidFile, LOCK_EX) != 0) {
            throw std::runtime_error("cannot hold the index module's process-id file");
        }
    }
    ~IndexBench() { ::close(_pidFile); }

    std::vector<Contender> contenders() {
        const std::string hit = digestOf(kHitRow);
        return {
            {"FileItem question, hit (Sarvik --background)", [this, hit] { ask(hit, 1); }, {}},
            {"sqlite3, hit", [this, hit] { tool(hit, 1); }, {}},
            {"FileItem question, miss (Sarvik --background)", [this] { ask(kMissDigest, 0); }, {}},
            {"sqlite3, miss", [this] { tool(kMissDigest, 0); }, {}},
        };
    }

private:
    void ask(const std::string& digest, size_t hits) const {
        const QuestionSpec question{{{"ioc00001", {{'A', '0', digest}}}},
                                    {{'I', "MU"}, {'T', "DU"}, {'V', "0"}}};
        const ProgramResult r = _tree.runSensor("FileItem", question, {"--background"});
        if (r.timedOut || r.exitStatus != 0 || lines(r.out) != hits ||
            r.out.find("_E(") != std::string::npos) {
            throw std::runtime_error("unexpected answer (a build with -DZELVOR_TEST_SEAMS=ON?): " +
                                     r.out.substr(0, 300) + r.err.substr(0, 300));
        }
    }

    void tool(const std::string& digest, size_t rows) const {
        const ProgramResult r = zelvor::testing::runProgram(
            {"/usr/bin/sqlite3", "-readonly", _db.string(),
             std::string(kSelect) + " WHERE MD5='" + digest + "' COLLATE NOCASE "});
        if (r.exitStatus != 0 || lines(r.out) != rows) {
            throw std::runtime_error("sqlite3 failed: " + r.err);
        }
    }

    static size_t lines(const std::string& text) {
        size_t count = 0;
        for (const char c : text) {
            count += c == '\n' ? 1 : 0;
        }
        return count;
    }

    InstallationTree _tree;
    fs::path _db;
    int _pidFile = -1;
};

}  // namespace

int main() {
    try {
        const int turns = zelvor::bench::turnsFrom("ZELVOR_INDEX_BENCH_RUNS", 9);
        IndexBench bench;
        const std::vector<Contender> contenders = bench.contenders();
        const std::vector<zelvor::bench::Timings> timings =
            zelvor::bench::runAlternating(contenders, turns);
        std::printf("%zu rows, median of %d runs, seconds\n", kRows, turns);
        zelvor::bench::printMedians(contenders, timings);
        zelvor::bench::printWallRatio("ratio, hit (goal: <= 1.2)", timings[0], timings[1]);
        zelvor::bench::printWallRatio("ratio, miss (goal: <= 1.2)", timings[2], timings[3]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "index_bench: %s\n", e.what());
        return 1;
    }
}
