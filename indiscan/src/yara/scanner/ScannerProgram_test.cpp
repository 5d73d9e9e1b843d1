#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <map>
#include <sstream>

#include "ProgramRunner.hpp"
#include "ShellQuote.hpp"
#include "TempDir.hpp"
#include "yara/YaraTargets.hpp"

using zelvor::testing::builtProgram;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::readFile;
using zelvor::testing::runProgram;
using zelvor::testing::TempDir;
using zelvor::testing::waitFor;
using zelvor::testing::writeFile;
namespace fs = boost::filesystem;

namespace {

const char* const kOracle = "/usr/bin/yara";

std::string scanner() {
    return builtProgram("yara");
}

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Runs as root does without the rights to read what its modes forbid.
std::vector<std::string> withoutDacOverride(const std::vector<std::string>& argv) {
    std::vector<std::string> wrapped{"/usr/bin/setpriv", "--inh-caps=-all",
                                     "--bounding-set=-dac_override,-dac_read_search", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// True once the process is gone or a zombie.
bool ended(pid_t pid) {
    std::string stat;
    try {
        stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::exception&) {
        return true;
    }
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

// A file of `size` bytes without data blocks: reading it costs time, not disk.
void makeSparseFile(const fs::path& path, off_t size) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::ftruncate(descriptor, size), 0);
    ::close(descriptor);
}

// A chain of directories "d" `depth` levels deep below a top directory of
// its own, with a file at its bottom; made and removed through descriptors,
// since its paths are longer than any path the system takes whole. In
// memory (/dev/shm) where it may: removing thousands of directories from a
// disk that discards freed blocks takes many seconds.
class DeepChain {
public:
    DeepChain(const fs::path& fallback, size_t depth, const std::string& file,
              const std::string& content) {
        std::string pattern =
            (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fallback).string() +
            "/zelvor-deep-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) {
            return;
        }
        _top = pattern;
        int at = ::open(_top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (size_t i = 0; i < depth && at >= 0; ++i) {
            const int next = ::mkdirat(at, "d", 0700) == 0
                                 ? ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : -1;
            ::close(at);
            at = next;
        }
        const int out =
            at >= 0 ? ::openat(at, file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) : -1;
        _made = out >= 0 && ::write(out, content.data(), content.size()) ==
                                static_cast<ssize_t>(content.size());
        ::close(out);
        ::close(at);
    }
    ~DeepChain() {
        if (_top.empty()) {
            return;
        }
        // Each round lifts what lies below the top level up and removes it.
        const int top = ::open(_top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (::renameat(top, "d/d", top, "lifted") == 0) {
            ::unlinkat(top, "d", AT_REMOVEDIR);
            ::renameat(top, "lifted", top, "d");
        }
        const int last = ::openat(top, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DIR* entries = last >= 0 ? ::fdopendir(last) : nullptr) {
            while (const dirent* entry = ::readdir(entries)) {
                ::unlinkat(last, entry->d_name, 0);
            }
            ::closedir(entries);
        }
        ::unlinkat(top, "d", AT_REMOVEDIR);
        ::close(top);
        ::rmdir(_top.c_str());
    }
    bool made() const { return _made; }
    const fs::path& top() const { return _top; }

private:
    fs::path _top;
    bool _made = false;
};

// A scanner started by the test with its standard output on a pipe, read
// while it runs; killed with its process group when the object goes.
class RunningScanner {
public:
    explicit RunningScanner(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{scanner()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (std::string& argument : argv) {
            pointers.push_back(&argument[0]);
        }
        pointers.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        _pid = ::fork();
        if (_pid == 0) {
            ::setpgid(0, 0);
            ::dup2(out[1], 1);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        ::setpgid(_pid, _pid);
        ::close(out[1]);
        _out = out[0];
    }
    ~RunningScanner() {
        ::kill(-_pid, SIGKILL);
        wait();
        ::close(_out);
    }

    pid_t pid() const { return _pid; }

    // The first line, as soon as it is complete; empty when none came in time.
    std::string readLine(std::chrono::seconds deadline = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (_buffer.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd ready{_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return "";
            }
            char chunk[4096];
            const ssize_t n = ::read(_out, chunk, sizeof(chunk));
            if (n <= 0) {
                return "";
            }
            _buffer.append(chunk, static_cast<size_t>(n));
        }
        const std::string line = _buffer.substr(0, _buffer.find('\n') + 1);
        _buffer.erase(0, line.size());
        return line;
    }

    // Everything written after what was read, up to end of file.
    std::string readRest() {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(_out, chunk, sizeof(chunk))) > 0) {
            _buffer.append(chunk, static_cast<size_t>(n));
        }
        std::string rest;
        rest.swap(_buffer);
        return rest;
    }

    bool running() { return !_reaped && ::waitpid(_pid, &_status, WNOHANG) == 0; }

    int wait() {
        if (!_reaped && ::waitpid(_pid, &_status, 0) == _pid) {
            _reaped = true;
        }
        return _status;
    }

private:
    pid_t _pid;
    int _out;
    std::string _buffer;
    int _status = 0;
    bool _reaped = false;
};

// A rule file with text, hex and regular-expression rules, and one rule
// that comes in through an include relative to the rule file.
fs::path writeRules(const fs::path& directory) {
    fs::create_directories(directory / "inc");
    writeFile(directory / "inc" / "extra.yar",
              "rule included_rule { strings: $a = \"INCLUDED_MARK\" condition: $a }\n");
    writeFile(directory / "main.yar",
              "include \"inc/extra.yar\"\n"
              "rule text_rule { strings: $a = \"TEXT_MARK\" condition: $a }\n"
              "rule hex_rule { strings: $h = { 4D 5A ?? 00 [1-3] FF } condition: $h }\n"
              "rule regex_rule { strings: $r = /user[0-9]{3}@example\\.com/ condition: $r }\n");
    return directory / "main.yar";
}

class ScannerProgramTest : public ::testing::Test {
protected:
    TempDir _dir;
    fs::path _rules = writeRules(_dir / "rules");
};

class TreeScanTest : public ScannerProgramTest {
protected:
    void SetUp() override {
        const fs::path t = _tree;
        fs::create_directories(t / "d1" / "d2" / "d3" / "d4");
        fs::create_directories(_dir / "outside");
        writeFile(t / "top.txt", "alpha TEXT_MARK omega");
        writeFile(t / "plain.txt", "nothing to see");
        writeFile(t / "d1" / "hex.bin", std::string("\x00\x01MZ\x90\x00\xAA\xBB\xFF\x02", 10));
        writeFile(t / "d1" / "empty.txt", "");
        writeFile(t / "d1" / "name with blanks.txt", "TEXT_MARK");
        writeFile(t / "d1" / "quote\"s 'and' $HOME `x`.txt", "..TEXT_MARK..");
        writeFile(t / "d1" / "d2" / "inc.txt", "INCLUDED_MARK");
        writeFile(t / "d1" / "d2" / "d3" / "d4" / "deep.log", "login user042@example.com");
        fs::create_symlink("../..", t / "d1" / "d2" / "loop");
        fs::create_symlink(".", t / "self");
        writeFile(_dir / "outside" / "target.txt", "TEXT_MARK");
        fs::create_symlink(_dir / "outside" / "target.txt", t / "linkout");
        ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
        fs::create_directories(t / "locked");
        writeFile(t / "locked" / "secret.txt", "TEXT_MARK");
        fs::permissions(t / "locked", fs::no_perms);
    }
    void TearDown() override {
        boost::system::error_code ignored;
        fs::permissions(_tree / "locked", fs::owner_all, ignored);
    }

    std::vector<std::string> expectedLines(const std::string& prefix) const {
        std::vector<std::string> lines{
            "text_rule " + prefix + "/top.txt",
            "text_rule " + prefix + "/d1/name with blanks.txt",
            "text_rule " + prefix + "/d1/quote\"s 'and' $HOME `x`.txt",
            "hex_rule " + prefix + "/d1/hex.bin",
            "included_rule " + prefix + "/d1/d2/inc.txt",
            "regex_rule " + prefix + "/d1/d2/d3/d4/deep.log",
        };
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    fs::path _tree = _dir / "tree";
};

TEST_F(TreeScanTest, TreeGivesTheLinesOfTheSystemsYaraWithoutFollowingLinks) {
    const std::string tree = _tree.string();
    const ProgramResult ours =
        runProgram(withoutDacOverride({scanner(), "-f", "-r", _rules.string(), tree}));
    ASSERT_FALSE(ours.timedOut) << "stalled (on the FIFO?)";
    EXPECT_EQ(ours.exitStatus, 0) << ours.err;
    EXPECT_EQ(sortedLines(ours.out), expectedLines(tree));
    // The unreadable directory is named after the scan; links, the FIFO and
    // the loops are not scanned and not named.
    EXPECT_EQ(ours.err, "Skipped " + tree + "/locked: Permission denied\n");

    ASSERT_TRUE(fs::exists(kOracle)) << "the system's yara is the oracle; scripts/install-deps.sh";
    const ProgramResult oracle = runProgram(
        withoutDacOverride({kOracle, "-N", "-f", "-r", "-p", "1", _rules.string(), tree}));
    ASSERT_FALSE(oracle.timedOut);
    EXPECT_EQ(sortedLines(ours.out), sortedLines(oracle.out)) << oracle.err;
}

TEST_F(TreeScanTest, LinksNamedAsTheTargetAreFollowed) {
    fs::create_symlink(_tree, _dir / "tree-link");
    const std::string link = (_dir / "tree-link").string();
    const ProgramResult directory =
        runProgram(withoutDacOverride({scanner(), "-f", "-r", _rules.string(), link}));
    EXPECT_EQ(directory.exitStatus, 0) << directory.err;
    EXPECT_EQ(sortedLines(directory.out), expectedLines(link));

    const std::string file = (_tree / "linkout").string();
    const ProgramResult single = runProgram({scanner(), "-f", "-r", _rules.string(), file});
    EXPECT_EQ(single.exitStatus, 0) << single.err;
    EXPECT_EQ(single.out, "text_rule " + file + "\n");
}

// The rule file and what it includes hold the rules' own strings: a scan
// that meets them leaves them out, but not copies of them.
TEST_F(ScannerProgramTest, TheRuleFilesAreLeftOutOfTheirOwnScan) {
    const fs::path included = _dir / "rules" / "inc" / "extra.yar";
    fs::copy_file(_rules, _dir / "main copy.yar");
    fs::copy_file(included, _dir / "extra copy.yar");
    writeFile(_dir / "manifest", _rules.string() + "\n" + included.string() + "\n" +
                                     (_dir / "main copy.yar").string() + "\n");
    const std::string dir = _dir.str();
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> lines;
    } cases[] = {
        {"a tree holding them",
         {"-r", _rules.string(), dir},
         {"included_rule " + dir + "/extra copy.yar", "text_rule " + dir + "/main copy.yar"}},
        {"the rule file named", {"-r", _rules.string(), _rules.string()}, {}},
        {"a manifest naming them",
         {"-M", (_dir / "manifest").string(), _rules.string()},
         {"text_rule " + dir + "/main copy.yar"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv{scanner(), "-f"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const ProgramResult result = runProgram(argv);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(sortedLines(result.out), c.lines);
    }
}

// However deep the tree, the walk holds a few descriptors and one path, and
// the call stack does not grow with it.
TEST_F(ScannerProgramTest, ADeepTreeUnderASmallDescriptorLimit) {
    const size_t depth = 6000;
    const DeepChain chain(_dir.path(), depth, "bottom.txt", "..TEXT_MARK..");
    ASSERT_TRUE(chain.made());
    std::string bottom = chain.top().string();
    for (size_t i = 0; i < depth; ++i) {
        bottom += "/d";
    }
    bottom += "/bottom.txt";
    ProgramOptions options;
    options.deadline = std::chrono::seconds(120);
    const ProgramResult result =
        runProgram({"/bin/sh", "-c", "ulimit -n 32 && exec \"$0\" -f -r \"$1\" \"$2\"", scanner(),
                    _rules.string(), chain.top().string()},
                   options);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0) << result.err.substr(0, 2000);
    EXPECT_EQ(result.out, "text_rule " + bottom + "\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(ScannerProgramTest, LineBreaksInNamesArePercentEncoded) {
    fs::create_directories(_dir / "odd");
    writeFile(_dir / "odd" / "line\nfeed.txt", "TEXT_MARK");
    writeFile(_dir / "odd" / "carriage\rreturn.txt", "TEXT_MARK");
    const std::string odd = (_dir / "odd").string();
    const ProgramResult result = runProgram({scanner(), "-f", "-r", _rules.string(), odd});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(sortedLines(result.out),
              (std::vector<std::string>{"text_rule " + odd + "/carriage%0Dreturn.txt",
                                        "text_rule " + odd + "/line%0Afeed.txt"}));
}

TEST_F(ScannerProgramTest, FailuresExitNonZeroWithTheReasonFirst) {
    writeFile(_dir / "bad.yar",
              "rule slow { strings: $a = \"a\" condition: $a }\n"
              "rule broken { condition: no_such_thing }\n");
    writeFile(_dir / "file.txt", "TEXT_MARK");
    ASSERT_EQ(::mkfifo((_dir / "fifo").c_str(), 0600), 0);
    const std::string rules = _rules.string();
    const std::string bad = (_dir / "bad.yar").string();
    const std::string absent = (_dir / "absent").string();
    const std::string fifo = (_dir / "fifo").string();
    const std::string file = (_dir / "file.txt").string();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, "Usage Error: One of -r, -P and -M is needed"},
        {{"-f", "-x", "-r", rules, file}, "Usage Error: Unknown option: -x"},
        {{"-f", "-r", rules}, "Usage Error: No target given"},
        {{"-f", "-r", bad, file}, "error: " + bad + "(2): undefined identifier \"no_such_thing\""},
        {{"-f", "-r", absent, file},
         "Could not read rule file '" + absent + "': No such file or directory"},
        {{"-f", "-r", fifo, file}, "Could not read rule file '" + fifo + "': not a regular file"},
        {{"-f", "-r", rules, absent},
         "Could not open target '" + absent + "': No such file or directory"},
        {{"-f", "-r", rules, fifo},
         "Could not open target '" + fifo + "': not a regular file or directory"},
        {{"-f", "-M", absent, rules},
         "Could not read manifest '" + absent + "': No such file or directory"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{scanner()};
        argv.insert(argv.end(), c.first.begin(), c.first.end());
        ProgramOptions options;
        options.deadline = std::chrono::seconds(20);
        const ProgramResult result = runProgram(argv, options);
        EXPECT_EQ(result.exitStatus, 1) << c.second;
        EXPECT_EQ(firstLine(result.err), c.second);
        EXPECT_EQ(result.out, "") << c.second;
    }
    // Results that cannot be written are no completed scan.
    const ProgramResult full = runProgram(
        {"/bin/sh", "-c", "exec \"$0\" -f -r \"$1\" \"$2\" >/dev/full", scanner(), rules, file});
    EXPECT_EQ(full.exitStatus, 1);
    EXPECT_EQ(full.err, "Could not write a result line: No space left on device\n");

    // The warning of the rules that failed comes after their error.
    const ProgramResult failed = runProgram({scanner(), "-f", "-r", bad, file});
    const std::vector<std::string> lines = sortedLines(failed.err);
    ASSERT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("warning: ", 0) == 0; }),
              1);
    EXPECT_EQ(failed.err.find("warning: "), failed.err.find('\n') + 1) << failed.err;
}

TEST_F(ScannerProgramTest, ManifestFilesAreScannedAndTheUnreadableListedAfterwards) {
    writeFile(_dir / "hit.txt", "TEXT_MARK");
    writeFile(_dir / "miss.txt", "nothing");
    ASSERT_EQ(::mkfifo((_dir / "fifo").c_str(), 0600), 0);
    const std::string hit = (_dir / "hit.txt").string();
    const std::string gone = (_dir / "gone.txt").string();
    const std::string fifo = (_dir / "fifo").string();
    writeFile(_dir / "manifest", hit + "\n" + gone + "\n" + fifo + "\n\n" + _dir.str() + "\n" +
                                     (_dir / "miss.txt").string() + "\n");
    const ProgramResult result =
        runProgram({scanner(), "-f", "-M", (_dir / "manifest").string(), _rules.string()});
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "text_rule " + hit + "\n");
    EXPECT_EQ(result.err, "Skipped " + gone + ": No such file or directory\n" + "Skipped " + fifo +
                              ": not a regular file\n" + "Skipped " + _dir.str() +
                              ": not a regular file\n");
}

TEST_F(ScannerProgramTest, FirstHitIsReadableWhileTheScanGoesOnAndSurvivesTheStop) {
    writeFile(_dir / "hit.txt", "TEXT_MARK");
    makeSparseFile(_dir / "huge.bin", off_t(256) << 30);
    writeFile(_dir / "manifest",
              (_dir / "hit.txt").string() + "\n" + (_dir / "huge.bin").string() + "\n");
    RunningScanner running({"-f", "-M", (_dir / "manifest").string(), _rules.string()});
    EXPECT_EQ(running.readLine(), "text_rule " + (_dir / "hit.txt").string() + "\n");
    EXPECT_TRUE(running.running()) << "the scan ended before its first line was read";
    // Stopped as the sensor stops it at its limit: the line already out stays whole.
    ::kill(-running.pid(), SIGTERM);
    const int status = running.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(running.readRest(), "");
}

TEST_F(ScannerProgramTest, EndsWhenTheProcessThatStartedItIsGone) {
    writeFile(_dir / "hit.txt", "TEXT_MARK");
    makeSparseFile(_dir / "huge.bin", off_t(256) << 30);
    writeFile(_dir / "manifest",
              (_dir / "hit.txt").string() + "\n" + (_dir / "huge.bin").string() + "\n");
    std::vector<std::string> argv{scanner(), "-f", "-M", (_dir / "manifest").string(),
                                  _rules.string()};
    std::vector<char*> pointers;
    for (std::string& argument : argv) {
        pointers.push_back(&argument[0]);
    }
    pointers.push_back(nullptr);
    int pids[2], out[2];
    ASSERT_EQ(::pipe2(pids, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // A starter between the test and the scanner, killed while the scan runs.
    const pid_t starter = ::fork();
    if (starter == 0) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::setpgid(0, 0);
            ::dup2(out[1], 1);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        (void)!::write(pids[1], &child, sizeof(child));
        for (;;) {
            ::pause();
        }
    }
    ::close(pids[1]);
    ::close(out[1]);
    pid_t child = 0;
    ASSERT_EQ(::read(pids[0], &child, sizeof(child)), static_cast<ssize_t>(sizeof(child)));
    ::close(pids[0]);
    // Its first line shows it scanning, past its set-up.
    char first[512];
    pollfd ready{out[0], POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 30000), 1);
    EXPECT_GT(::read(out[0], first, sizeof(first)), 0);
    EXPECT_FALSE(ended(child));

    ::kill(starter, SIGKILL);
    ::waitpid(starter, nullptr, 0);
    EXPECT_TRUE(waitFor([&] { return ended(child); }, std::chrono::seconds(20)));
    ::kill(child, SIGKILL);
    ::close(out[0]);
}

// A scanner whose starter is killed as it starts it, before the scanner can
// arrange anything itself, ends with the starter: time after time, however
// the two race.
TEST_F(ScannerProgramTest, EndsWithAStarterKilledAsItStarts) {
    makeSparseFile(_dir / "huge.bin", off_t(256) << 30);
    writeFile(_dir / "manifest", (_dir / "huge.bin").string() + "\n");
    const std::string command = zelvor::common::shell_quote(scanner()) + " -f -M " +
                                zelvor::common::shell_quote((_dir / "manifest").string()) + " " +
                                zelvor::common::shell_quote(_rules.string());
    // Orphans come to the test, which sees them end and collects them.
    ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
    const auto collect = [] {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int pids[2];
        ASSERT_EQ(::pipe2(pids, O_CLOEXEC), 0);
        const pid_t starter = ::fork();
        if (starter == 0) {
            pid_t child = -1;
            try {
                // As the sensor starts it, and gone at once.
                child = zelvor::indiscan::sensor::yara::start_scanner(command, false)->pid();
            } catch (...) {
            }
            (void)!::write(pids[1], &child, sizeof(child));
            ::raise(SIGKILL);
        }
        ::close(pids[1]);
        pid_t child = -1;
        ASSERT_EQ(::read(pids[0], &child, sizeof(child)), static_cast<ssize_t>(sizeof(child)));
        ::close(pids[0]);
        ASSERT_GT(child, 0);
        const bool gone = waitFor(
            [&] {
                collect();
                return ended(child);
            },
            std::chrono::seconds(20));
        if (!gone) {
            ::kill(child, SIGKILL);
        }
        EXPECT_TRUE(gone) << "scanner " << child << " outlived its starter";
        ASSERT_TRUE(waitFor([&] {
            collect();
            return ended(child) && ended(starter);
        }));
    }
    collect();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Mounts kernel views inside the tree in a mount namespace of the scan's own.
ProgramResult runInMountNamespace(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
}

TEST_F(ScannerProgramTest, PseudoFileSystemsBelowTheTargetAreLeftOutButScannedWhenNamed) {
    if (runProgram({"/usr/bin/unshare", "-m", "/bin/true"}).exitStatus != 0) {
        GTEST_SKIP() << "no mount namespaces here";
    }
    const fs::path tree = _dir / "tree";
    fs::create_directories(tree / "proc");
    fs::create_directories(tree / "sys");
    writeFile(tree / "data.txt", "plain data");
    writeFile(_dir / "every.yar", "rule every_file { condition: true }\n");
    const std::string mount =
        "mount -t proc proc \"$1/proc\" && mount -t sysfs sysfs \"$1/sys\" && exec \"$2\" -f -r "
        "\"$3\" \"$4\"";
    const std::string t = tree.string();
    const std::string rules = (_dir / "every.yar").string();

    const ProgramResult below = runInMountNamespace(mount, {t, scanner(), rules, t});
    EXPECT_EQ(below.exitStatus, 0) << below.err;
    EXPECT_EQ(below.out, "every_file " + t + "/data.txt\n");
    EXPECT_EQ(below.err, "");

    const ProgramResult named =
        runInMountNamespace(mount, {t, scanner(), rules, t + "/proc/sys/kernel/random"});
    EXPECT_EQ(named.exitStatus, 0) << named.err;
    EXPECT_NE(named.out.find("every_file " + t + "/proc/sys/kernel/random/boot_id\n"),
              std::string::npos)
        << named.out;
}

// Whether process namespaces may be made here: the process scans then meet
// only the test's own processes.
bool processNamespaces() {
    return runProgram({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/true"})
               .exitStatus == 0;
}

// Runs the script with its arguments in a process namespace of its own when
// it may, else among the machine's processes.
ProgramResult runProcessScript(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/bin/sh", "-c", script, "sh"};
    if (processNamespaces()) {
        argv.insert(argv.begin(), {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramOptions options;
    options.deadline = std::chrono::seconds(120);
    return runProgram(argv, options);
}

// The hit lines of a script's output, and the words of its summary line
// ("name=value ..."), which begins with `first`.
void splitScriptOutput(const std::string& out, const std::string& first,
                       std::vector<std::string>& hits,
                       std::map<std::string, std::string>& summary) {
    for (const std::string& line : sortedLines(out)) {
        if (line.rfind(first + "=", 0) != 0) {
            hits.push_back(line);
            continue;
        }
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            summary[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
        }
    }
}

// The script's opening: a token made by the starter shell, so only the
// starter (its variables), the processes given it (their arguments) and the
// scanners (their rules) ever hold it, and the rule file $3 that looks for it.
const char* const kTokenRule =
    "token=marker_$(od -An -N16 -tx1 /dev/urandom | tr -d ' \\n')\n"
    "printf 'rule marker_rule { strings: $t = \"%s\" condition: $t }\\n' \"$token\" >\"$3\"\n"
    // The marker waits on a FIFO it holds open at both ends, with no children.
    "sh -c 'read line 0<>\"$1\"' \"$token\" \"$1\" &\n"
    "marker=$!\n";

// Every process that holds the rule text is left out: the scanner, its
// starter, every run of the installation's sensor (the run waiting for the
// scan as well) and every other scan by the installation's scanner. A
// marker holding the same text is listed.
TEST_F(ScannerProgramTest, ProcessScanLeavesOutTheProcessesThatHoldTheRules) {
    ASSERT_EQ(::mkfifo((_dir / "never").c_str(), 0600), 0);
    // An installation of the test's own: the scanner, and a shell as its sensor.
    const fs::path tools = fs::canonical(_dir.path()) / "installation" / "Tools" / "Vantro";
    fs::create_directories(tools);
    boost::system::error_code linked;
    fs::create_hard_link(scanner(), tools / "yara", linked);
    if (linked) {
        fs::copy_file(scanner(), tools / "yara");
    }
    fs::copy_file("/bin/sh", tools / "Sarvik");
    makeSparseFile(_dir / "huge.bin", off_t(256) << 30);
    const std::string script =
        std::string(kTokenRule) +
        "\"$4\" -c 'read line 0<>\"$1\"' \"$token\" \"$1\" &\n"
        "sensor=$!\n"
        "\"$2\" -f -r \"$3\" \"$5\" &\n"
        "other=$!\n"
        // The sensor past its exec, the other scan past compiling its rules.
        "until [ \"$(readlink /proc/$sensor/exe)\" = \"$4\" ] &&\n"
        "      ls -l /proc/$other/fd | grep -q huge.bin; do sleep 0.01; done\n"
        "\"$2\" -f -P \"$3\" &\n"
        "scanner=$!\n"
        "wait $scanner\n"
        "status=$?\n"
        "kill $marker $sensor $other\n"
        "echo \"marker=$marker sensor=$sensor other=$other scanner=$scanner starter=$$ "
        "status=$status\"\n";
    const ProgramResult result =
        runProcessScript(script, {(_dir / "never").string(), (tools / "yara").string(),
                                  (_dir / "marker.yar").string(), (tools / "Sarvik").string(),
                                  (_dir / "huge.bin").string()});
    ASSERT_FALSE(result.timedOut);
    std::vector<std::string> hits;
    std::map<std::string, std::string> summary;
    splitScriptOutput(result.out, "marker", hits, summary);
    ASSERT_EQ(summary["status"], "0") << result.out << result.err;
    EXPECT_EQ(hits, std::vector<std::string>{"marker_rule " + summary["marker"]}) << result.out;
}

// A process whose memory takes longer than its budget (a huge mapping it
// never touched) is left out, noted, and the scan goes on to the others: an
// incomplete scan, not a clean miss and not one that never ends.
TEST_F(ScannerProgramTest, EachProcessHasATimeBudget) {
    if (!processNamespaces()) {
        GTEST_SKIP() << "no process namespace here: the scan would meet every process";
    }
    ASSERT_EQ(::mkfifo((_dir / "never").c_str(), 0600), 0);
    const std::string script =
        std::string(kTokenRule) +
        "\"$4\" 64 0<>\"$1\" &\n"
        "holder=$!\n"
        "until [ \"$(readlink /proc/$holder/exe)\" = \"$4\" ]; do sleep 0.01; done\n"
        "\"$2\" -f -P \"$3\"\n"
        "status=$?\n"
        "kill $marker $holder\n"
        "echo \"marker=$marker holder=$holder status=$status\"\n";
    const ProgramResult result = runProcessScript(
        script, {(_dir / "never").string(), scanner(), (_dir / "marker.yar").string(),
                 fs::canonical(builtProgram("mapping_holder")).string()});
    ASSERT_FALSE(result.timedOut) << "the scan did not end";
    std::vector<std::string> hits;
    std::map<std::string, std::string> summary;
    splitScriptOutput(result.out, "marker", hits, summary);
    EXPECT_EQ(summary["status"], "3") << result.out << result.err;
    EXPECT_EQ(hits, std::vector<std::string>{"marker_rule " + summary["marker"]}) << result.out;
    EXPECT_EQ(firstLine(result.err),
              "Incomplete scan: 1 entry left out for the scanner's own limits, first " +
                  summary["holder"] + ": scan timed out");
    EXPECT_NE(result.err.find("\nSkipped " + summary["holder"] + ": scan timed out\n"),
              std::string::npos)
        << result.err;
}

}  // namespace
