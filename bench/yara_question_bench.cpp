// A whole background YARA question (Sarvik run with "--background" in a
// test installation tree, stop-on-first-hit off) over a tree, beside the
// scanner alone (Tools/Vantro/yara with the sensor's options "-f -r") and
// the system's yara as peer ("yara -N -f -r -p 1"), in turns. Prints the
// median wall and CPU seconds of each (the CPU time of a question includes
// its scanner's), the ratios to the peer, and whether all three gave the
// same set of lines.
//
// Usage: yara_question_bench <rule file> <tree> <peer yara>
// ZELVOR_YARA_BENCH_RUNS sets the turns (5 by default). Needs a build with
// -DZELVOR_TEST_SEAMS=ON; yara_scan_bench.sh builds one, makes the tree and
// runs this.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "AlternatingRuns.hpp"
#include "InstallationTree.hpp"
#include "ProgramRunner.hpp"
#include "QuestionEncoder.hpp"

using zelvor::bench::Contender;
using zelvor::testing::InstallationTree;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;

namespace {

typedef std::set<std::string> Lines;

const std::string kId = "bench001";
const std::chrono::seconds kDeadline(300);

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ProgramResult run(const std::vector<std::string>& argv, const InstallationTree* tree = nullptr) {
    ProgramOptions options;
    options.deadline = kDeadline;
    const ProgramResult r =
        tree ? tree->runSarvik(argv, options) : zelvor::testing::runProgram(argv, options);
    if (r.timedOut || r.exitStatus != 0) {
        throw std::runtime_error(argv[0] + " failed: " + r.err.substr(0, 300));
    }
    return r;
}

Lines linesOf(const std::string& out, const std::string& prefix) {
    Lines lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        if (line.compare(0, prefix.size(), prefix) != 0) {
            throw std::runtime_error("unexpected line: " + line);
        }
        lines.insert(line.substr(prefix.size()));
    }
    return lines;
}

class YaraQuestionBench {
public:
    YaraQuestionBench(const std::string& rules, const std::string& tree, const std::string& peer)
        : _rules(rules), _target(tree), _peer(peer), _ruleText(readFile(rules)) {}

    std::vector<Contender> contenders() {
        return {
            {"YARA question (Sarvik --background)",
             [this] {
                 _lines[0] =
                     linesOf(run({"sensor", "--work-file", _work, "--background"}, &_tree).out,
                             "_H(" + kId + "):");
             },
             [this] { writeWorkFile(); }},
            {"scanner alone  yara -f -r",
             [this] {
                 const std::string scanner = (_tree.tools() / "yara").string();
                 _lines[1] = linesOf(run({scanner, "-f", "-r", _rules, _target}).out, "");
             },
             {}},
            {"peer  yara -N -f -r -p 1",
             [this] {
                 _lines[2] =
                     linesOf(run({_peer, "-N", "-f", "-r", "-p", "1", _rules, _target}).out, "");
             },
             {}},
        };
    }

    const std::vector<Lines>& lines() const { return _lines; }

private:
    // The question, stop-on-first-hit off; the run consumes its work file.
    void writeWorkFile() {
        const std::string input =
            zelvor::testing::workInputFromRecords(kId + "@#$*!@" + _ruleText + "@#$*!@" + _target);
        const std::string features =
            zelvor::testing::workFeaturesFromRecords(zelvor::testing::featureRecords({{'F', "0"}}));
        _work = _tree.writeWorkFile("Yara", input, features).string();
    }

    const std::string _rules;
    const std::string _target;
    const std::string _peer;
    const std::string _ruleText;
    InstallationTree _tree;
    std::string _work;
    std::vector<Lines> _lines = std::vector<Lines>(3);
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "Usage: %s <rule file> <tree> <peer yara>\n", argv[0]);
        return 2;
    }
    try {
        const int turns = zelvor::bench::turnsFrom("ZELVOR_YARA_BENCH_RUNS", 5);
        YaraQuestionBench bench(argv[1], argv[2], argv[3]);
        const std::vector<Contender> contenders = bench.contenders();
        const std::vector<zelvor::bench::Timings> timings =
            zelvor::bench::runAlternating(contenders, turns);
        std::printf("median of %d runs, seconds\n", turns);
        zelvor::bench::printMedians(contenders, timings);
        zelvor::bench::printWallRatio("wall ratio, question / peer (goal: <= 1.1)", timings[0],
                                      timings[2]);
        zelvor::bench::printWallRatio("wall ratio, scanner alone / peer", timings[1], timings[2]);
        const std::vector<Lines>& lines = bench.lines();
        const bool same = lines[0] == lines[2] && lines[1] == lines[2];
        std::printf("same lines: %s (%zu lines)\n", same ? "True" : "False", lines[2].size());
        for (const std::string& line : lines[2]) {
            std::printf("  %s\n", line.c_str());
        }
        return same ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "yara_question_bench: %s\n", e.what());
        return 1;
    }
}
