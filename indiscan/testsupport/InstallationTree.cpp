/*
 * Builds a throwaway installation under a temporary directory and runs the built programs in it.
 * The constructor makes the directories, links the programs and copies the tool files; the run
 * methods then write work files into the root and start a program with an environment that points
 * at the tree. Programs may leave processes behind that outlive the call, so these are found
 * through their working directories in /proc, and the destructor waits for them before the
 * temporary directory goes.
 */
#include "InstallationTree.hpp"

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <stdexcept>

#include "InstallationPaths.hpp"
#include "ShellQuote.hpp"
#include "Subprocess.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace testing {

// Parents stand before their children, because the constructor creates one level at a time and a
// directory whose parent is missing cannot be created.
const std::vector<std::string>& InstallationTree::layoutDirectories() {
    static const std::vector<std::string> kDirectories{
        "Tools",
        "Tools/Vantro",
        "Tools/Vantro/tmp",
        "Tools/Vantro/cache",
        "Tools/Vantro/actions",
        "Tools/Vantro/Jobs",
        "Tools/Vantro/Jobs/Pending",
        "Tools/Vantro/Jobs/Complete",
        "Tools/Vantro/Jobs/Prestaged",
    };
    return kDirectories;
}

const std::vector<std::string>& InstallationTree::programs() {
    static const std::vector<std::string> kPrograms{"Sarvik", "Pellrin", "yara",
                                                     "libsarvik_databases.so"};
    return kPrograms;
}

const std::vector<std::string>& InstallationTree::toolFiles() {
    static const std::vector<std::string> kFiles{"bootstrap_template.sh"};
    return kFiles;
}

InstallationTree::InstallationTree() : _root(_temp / "ZelvorClient"), _workFiles(0) {
    fs::create_directory(_root);
    for (const std::string& directory : layoutDirectories()) {
        fs::create_directory(_root / directory);
        // Sets exactly mode 0700, whatever the umask of the test process left.
        fs::permissions(_root / directory, fs::owner_all);
    }
    // A program not built in this tree is simply absent, as it would be from
    // an installation without it.
    for (const std::string& program : programs()) {
        const fs::path built(builtProgram(program));
        if (fs::exists(built)) {
            // A link and not a copy: writing through it would change the built program itself.
            fs::create_symlink(built, tools() / program);
        }
    }
    // Copied, so a test may change or remove them.
    for (const std::string& file : toolFiles()) {
        const fs::path built(builtProgram(file));
        if (fs::exists(built)) {
            fs::copy_file(built, tools() / file);
            fs::permissions(tools() / file, fs::owner_read | fs::owner_write);
        }
    }
}

// The members are still alive while this body runs, so the tree exists during the wait. When the
// deadline passes, the result is ignored and removal goes ahead. Exceptions stop here because one
// leaving a destructor would end the test program.
InstallationTree::~InstallationTree() {
    try {
        waitUntilIdle();
    } catch (...) {
    }
}

std::vector<int> InstallationTree::processesInside() const {
    std::vector<int> inside;
    boost::system::error_code ec;
    // The kernel reports working directories with symbolic links resolved, so the root has to be
    // resolved too, or nothing would match when the temporary directory is reached through a link.
    // A root that cannot be resolved gives an empty result.
    const std::string root = fs::canonical(_root, ec).string();
    if (ec) {
        return inside;
    }
    for (fs::directory_iterator entry("/proc", ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::string name = entry->path().filename().string();
        // Processes are the entries named by digits alone: "4711" goes on, "self" and "meminfo"
        // are skipped. This also keeps the conversion below from meeting text that is no number.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const int pid = std::stoi(name);
        boost::system::error_code linkError;
        // Unreadable for ended processes not yet collected: they count as gone.
        const std::string cwd = fs::read_symlink(entry->path() / "cwd", linkError).string();
        // This process is left out, since a test standing in the tree would otherwise wait for
        // itself. The separator in the prefix keeps neighbours apart: for a root
        // /tmp/x/ZelvorClient, /tmp/x/ZelvorClient/Tools counts and /tmp/x/ZelvorClient2 does not.
        if (pid != ::getpid() && !linkError &&
            (cwd == root || cwd.compare(0, root.size() + 1, root + "/") == 0)) {
            inside.push_back(pid);
        }
    }
    return inside;
}

bool InstallationTree::waitUntilIdle(std::chrono::milliseconds deadline) const {
    // The condition scans /proc afresh, so a process started by another one during the wait is
    // seen as well.
    return waitFor([this] { return processesInside().empty(); }, deadline);
}

std::string InstallationTree::rootText() const {
    return _root.string() + "/";
}

fs::path InstallationTree::tools() const {
    return common::InstallationPaths(_root).tools();
}
fs::path InstallationTree::tmp() const {
    return common::InstallationPaths(_root).tmp();
}
fs::path InstallationTree::cache() const {
    return common::InstallationPaths(_root).cache();
}
fs::path InstallationTree::actions() const {
    return common::InstallationPaths(_root).actions();
}
fs::path InstallationTree::jobs() const {
    return common::InstallationPaths(_root).jobs();
}
fs::path InstallationTree::bootstrapTemplate() const {
    return common::InstallationPaths(_root).bootstrapTemplate();
}

fs::path InstallationTree::writeWorkFile(const std::string& documentType,
                                         const QuestionSpec& question) const {
    return writeWorkFile(documentType, question.workInput(), question.workFeatures());
}

// All three values are escaped here, so callers pass plain text; text escaped beforehand would
// come out escaped twice.
fs::path InstallationTree::writeWorkFile(const std::string& documentType, const std::string& input,
                                         const std::string& features) const {
    return writeRawWorkFile("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<work><document_type>" +
                            xmlEscaped(documentType) + "</document_type><input>" +
                            xmlEscaped(input) + "</input><features>" + xmlEscaped(features) +
                            "</features></work>\n");
}

fs::path InstallationTree::writeRawWorkFile(const std::string& content) const {
    // The counter rises first, so the names run work-1.xml, work-2.xml and so on, and earlier work
    // files stay in place. It is mutable because writing a work file leaves the tree's own state
    // const to callers.
    const fs::path path = _root / ("work-" + std::to_string(++_workFiles) + ".xml");
    writeFile(path, content);
    return path;
}

ProgramResult InstallationTree::runSarvik(const std::vector<std::string>& arguments,
                                          ProgramOptions options) const {
    return runTool("Sarvik", arguments, options);
}

boost::shared_ptr<common::Subprocess> InstallationTree::startSarvik(
    const std::vector<std::string>& arguments, const std::string& workingDirectory) const {
    // The parts are joined with && so that Sarvik does not start in a wrong directory when cd
    // fails. exec replaces the shell, which makes the child's id Sarvik's own and leaves no shell
    // in between to receive a signal.
    std::string command =
        "cd " + common::shell_quote(workingDirectory.empty() ? _root.string() : workingDirectory) +
        " && unset PLN_TIMEOUT_SECS && ZELVOR_TEST_CLIENT_DIR=" + common::shell_quote(rootText()) +
        " exec " + common::shell_quote((tools() / "Sarvik").string());
    for (const std::string& argument : arguments) {
        // Quoted one by one, so an argument such as "a b" reaches Sarvik as a single word.
        command += " " + common::shell_quote(argument);
    }
    return boost::make_shared<common::Subprocess>(command, /*captureStdout=*/true,
                                                  /*captureStderr=*/true,
                                                  /*newProcessGroup=*/true);
}

ProgramResult InstallationTree::runPellrin(ProgramOptions options) const {
    return runTool("Pellrin", {}, options);
}

// The options are a copy, so the defaults filled in below do not reach the caller's object. Each
// default applies only where the caller left the setting open.
ProgramResult InstallationTree::runTool(const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        ProgramOptions options) const {
    const fs::path path = tools() / program;
    // The check follows the link, so a program that was never linked and one whose built file has
    // since gone both end here, with the path where the build should have put it.
    if (!fs::exists(path)) {
        throw std::runtime_error(program + " is not built: " + builtProgram(program));
    }
    std::vector<std::string> argv{path.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (options.workingDirectory.empty()) {
        options.workingDirectory = _root.string();
    }
    if (options.env.count("ZELVOR_TEST_CLIENT_DIR") == 0) {
        options.env["ZELVOR_TEST_CLIENT_DIR"] = rootText();
    }
    // A limit given by the caller is kept; otherwise the variable is removed, so that one set
    // around the test run does not change the outcome.
    if (options.env.count("PLN_TIMEOUT_SECS") == 0) {
        options.unsetEnv.push_back("PLN_TIMEOUT_SECS");
    }
    return runProgram(argv, options);
}

ProgramResult InstallationTree::runSensor(const std::string& documentType,
                                          const QuestionSpec& question,
                                          const std::vector<std::string>& extraArguments,
                                          const ProgramOptions& options) const {
    std::vector<std::string> arguments{"sensor", "--work-file",
                                       writeWorkFile(documentType, question).string()};
    // Extra arguments come after the work file, and each call writes a new one.
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    return runSarvik(arguments, options);
}

// Works character by character in one pass, so the "&" of an entity it has just written is not
// escaped again: "a<b&c" becomes "a&lt;b&amp;c". Quotes stay as they are, which suits element text
// but not attribute values.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

}  // namespace testing
}  // namespace zelvor
