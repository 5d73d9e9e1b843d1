/*
 * Runs a YARA scan for one action. executeInternal writes a top file that includes each listed
 * rule file, builds the scanner command for the live files or a path, and waits for the scanner in
 * two stages, removing the copied rule files in between if the work asks for that. parseResults
 * groups the output by rule, and the listed rules' hits, with a warning per rule when the scan did
 * not complete, go into the progress record. Errors leave as exceptions, which the base class's
 * execute() turns into a failed record.
 */
#include "actions/YaraActionHandler.hpp"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <istream>

#include <indiscan/OpenIocIndicator.hpp>

#include "Exception.hpp"
#include "Logging.hpp"
#include "Subprocess.hpp"
#include "actions/ActionDirectories.hpp"
#include "yara/YaraHandler.hpp"
#include "yara/YaraTargets.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace indiscan {
namespace action {

using sensor::IndicatorResult;

namespace {

typedef std::chrono::steady_clock SteadyClock;

// Whole seconds left until the deadline; any part of a second counts as one.
long secondsUntil(SteadyClock::time_point deadline) {
    // Rounds up, so 0.2 seconds left gives 1. Once the deadline has passed the result is 0 or
    // negative, which callers must handle before casting to unsigned.
    return static_cast<long>(
        std::chrono::ceil<std::chrono::seconds>(deadline - SteadyClock::now()).count());
}

// Runs its work once: when asked, or when the scope ends first.
class RunOnce {
public:
    explicit RunOnce(std::function<void()> work) : _work(std::move(work)) {}
    ~RunOnce() {
        // An exception leaving a destructor would end the program, so a failure of the work is
        // dropped here. A direct call of run() does pass it on.
        try {
            run();
        } catch (...) {
        }
    }
    RunOnce(const RunOnce&) = delete;
    RunOnce& operator=(const RunOnce&) = delete;

    void run() {
        if (_work) {
            const std::function<void()> work = std::move(_work);
            // Cleared before the call, so that work that throws is not run a second time by the
            // destructor. A moved-from std::function is not guaranteed to be empty, hence the
            // explicit null.
            _work = nullptr;
            work();
        }
    }

private:
    std::function<void()> _work;
};

}  // namespace

const std::string YaraActionHandler::kTopFileName = ActionDirectories::kTopFile;

YaraActionHandler::YaraActionHandler() = default;

YaraActionHandler::~YaraActionHandler() = default;

void populateLiveFiles(const common::TempFile::Ptr& manifest) {
    sensor::yara::list_live_files(manifest->path(), /*expensiveAllowed=*/true);
}

void YaraActionHandler::executeInternal(const std::string& execDir, const ActionWork& work) {
    // Taken first, so that writing the top file and listing the live files count against the
    // allowed run time.
    const SteadyClock::time_point deadline =
        SteadyClock::now() + std::chrono::seconds(work.maxRunTimeSecs());

    const fs::path topFile = fs::path(execDir) / kTopFileName;
    LOG_INFO("Creating top-level file: " << topFile.string());
    std::ofstream top(topFile.string(), std::ios::binary | std::ios::trunc);
    const ActionWork::Names::Ptr files = work.files();
    // Only a missing list is refused here; an empty one passes and gives an empty top file.
    if (!files) {
        throw common::Exception("No files specified");
    }
    const ActionWork::Names::Ptr rules = work.rules();
    if (!rules) {
        throw common::Exception("No rules specified");
    }
    // With delete files the copies go after the scanner has had them a
    // while, and on every way out before that, so none outlasts the run.
    const ActionWork::Names::Ptr copiesToRemove = work.deleteFiles() ? files : nullptr;
    // Declared before the checks that can throw, so its destructor covers those exits too. It
    // holds execDir by reference, which is fine because the caller's string outlives this call.
    RunOnce removeRuleCopies([&execDir, copiesToRemove] {
        if (copiesToRemove) {
            LOG_DEBUG("Attempting to delete all yara files now");
            removeListedFiles(execDir, *copiesToRemove);
        }
    });
    for (const std::string& name : *files) {
        const fs::path ruleFile = listedFileIn(execDir, name);
        if (!fs::exists(ruleFile)) {
            throw common::Exception("Did not find yara file " + ruleFile.string());
        }
        // A plain name needs no escape between the double quotes.
        top << "include \"" << name << "\"\n";
        LOG_DEBUG("Added " << ruleFile.string() << " to " << topFile.string());
    }
    top.close();
    // Checked after close(), because buffered data may fail only when flushed. A failed open shows
    // up here as well.
    if (!top) {
        throw common::Exception("Failed to write top-level file: " + topFile.string());
    }

    std::string command = sensor::yara::scanner_program() + " ";
    const YaraTargetWork::Ptr target = work.yaraTarget();
    if (!target) {
        throw common::Exception("No yara target provided");
    }
    // Declared outside the branch so that the object lives until the function ends, past the
    // scanner's use of its path.
    common::TempFile::Ptr manifest;
    if (target->isLiveFiles()) {
        LOG_INFO("Yara target will be live files");
        manifest = boost::make_shared<common::TempFile>(common::TempFile::defaultDirectory(),
                                                        "yara", ".tmp");
        populateLiveFiles(manifest);
        command += " -f -M " + sensor::yara::scanner_word(manifest->path()) + " " + " " +
                   sensor::yara::scanner_word(topFile.string()) + " ";
    } else if (target->isPath()) {
        LOG_INFO("Yara target will use path");
        command += " -f -r  " + sensor::yara::scanner_word(topFile.string()) + " ";
        std::string resolved;
        // An unresolvable target ends the action as complete with a message, not as a failure. The
        // return still runs removeRuleCopies through its destructor.
        if (!sensor::yara::resolve_scan_target(target->path_name(), resolved)) {
            const ActionProgress::Ptr record = progress(work.detectionId());
            record->isCompleteIs(true);
            record->progressIs("Target doesn't exist");
            record->write();
            return;
        }
        command += " " + sensor::yara::scanner_word(resolved);
    } else {
        throw common::Exception("No yara target provided");
    }
    LOG_DEBUG("Yara Command: " << command);

    if (secondsUntil(deadline) < 1) {
        throw common::Exception("Not enough time remains to invoke yara");
    }
    // The captures in the action's own directory: the end-of-run sweep of the
    // temporary directory would take them from a scan that is quiet for long.
    const common::Subprocess::Ptr started =
        sensor::yara::start_scanner(command, /*captureStderr=*/true, execDir);
    common::Subprocess& scanner = *started;
    // This first wait leaves a slow scanner running, so the rule copies can be removed while it
    // goes on scanning.
    bool finished = scanner.wait(kRuleFilesSeconds, /*killOnTimeout=*/false,
                                 /*throwOnTimeout=*/false, common::Subprocess::kMaxStdoutMb);
    removeRuleCopies.run();
    if (!finished) {
        // At least 1, because a negative remainder would turn into a huge timeout in the cast to
        // unsigned.
        const long remaining = std::max(1L, secondsUntil(deadline));
        finished = scanner.wait(static_cast<unsigned int>(remaining), /*killOnTimeout=*/true,
                                /*throwOnTimeout=*/false, common::Subprocess::kMaxStdoutMb);
    }

    // A scanner ended at the limit never finished: it counts as failed.
    const bool completed = finished && scanner.exitCode() == 0;
    std::string errorLine;
    if (!completed) {
        errorLine = sensor::yara::scanner_error_line(scanner.stdErrFile());
    }

    boost::system::error_code ec;
    if (!fs::exists(scanner.stdOutFile(), ec)) {
        throw common::Exception("Yara terminated with no output file?");
    }
    std::ifstream capture(scanner.stdOutFile(), std::ios::binary);
    const ScanResults::Ptr found = parseResults(capture);

    const ActionProgress::Lines::Ptr lines = boost::make_shared<ActionProgress::Lines>();
    // Goes by the work's rule list, so hits of rules that are not listed are left out, and the
    // lines keep the list's order.
    for (const std::string& rule : *rules) {
        LOG_TRACE("Emitting potential results for rule " << rule);
        // Names and targets come from outside: neither may add a line.
        const std::string name = IndicatorResult::formatResult(rule);
        const ScanResults::const_iterator hits = found->find(rule);
        if (hits != found->end()) {
            LOG_TRACE("There were results for rule " << rule);
            for (const std::string& matched : *hits->second) {
                lines->push_back("_H(" + name + "):" + IndicatorResult::formatResult(matched));
            }
        } else {
            LOG_TRACE("No results for rule " << rule);
        }
        // Hits found before the scan broke off are kept, and each rule gets a warning as well.
        // Rule r1 with one hit on /tmp/a gives "_H(r1):/tmp/a" and then a "_W(r1):" line.
        if (!completed) {
            lines->push_back("_W(" + name + "):" +
                             (errorLine.empty() ? std::string("Evaluation did not complete")
                                                : IndicatorResult::formatResult(errorLine)));
        }
    }

    // Fetched only now because the record's lock is held as long as the object lives; taken
    // earlier, it would be held throughout the scan.
    const ActionProgress::Ptr record = progress(work.detectionId());
    record->isCompleteIs(true);
    record->progressIs("Yara completed");
    record->resultsIs(lines);
    record->write();
}

YaraActionHandler::ScanResults::Ptr YaraActionHandler::parseResults(std::istream& in) {
    const ScanResults::Ptr results = boost::make_shared<ScanResults>();
    std::string line;
    while (std::getline(in, line)) {
        // Only the line end goes: a path may end in a blank.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        LOG_TRACE("Yara result: " << line);
        // Only the first blank separates: "r1 /srv/my data/x" gives rule "r1" and target "/srv/my
        // data/x".
        const size_t blank = line.find(' ');
        // No blank, or no rule name before it or target after it.
        if (blank == std::string::npos || blank == 0 || blank + 1 == line.size()) {
            LOG_WARN("Skipping malformed output line: " << line);
            continue;
        }
        // The lookup inserts a null pointer for a new rule, which is filled at once. Later lines
        // of the same rule append to that list in output order.
        Targets::Ptr& targets = (*results)[line.substr(0, blank)];
        if (!targets) {
            targets = boost::make_shared<Targets>();
        }
        targets->push_back(line.substr(blank + 1));
    }
    return results;
}

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
