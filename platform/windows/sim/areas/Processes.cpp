/*
 * Maps command words to Linux programs and ends whatever processes the host started. Words come
 * from program() or load and are kept folded; linuxProgram looks there first and then in the
 * sandbox tree. Reset kills and reaps the recorded processes before it drops their records, then
 * clears the description.
 */
#include "Processes.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>

#include "ProcessTree.hpp"
#include "SimulatedHost.hpp"

namespace zelvor {
namespace platform {
namespace sim {

// Handles and jobs share the record, so the status pipe closes when the last of them lets go. A
// negative descriptor means there is none to close.
ProcessRecord::~ProcessRecord() {
    if (statusFd >= 0) {
        ::close(statusFd);
    }
}

Processes& Processes::program(const std::string& word, const std::string& linuxProgram) {
    _programs[foldNarrow(word)] = linuxProgram;
    return *this;
}

Processes& Processes::callerInJobWithoutBreakaway() {
    _noBreakaway = true;
    return *this;
}

std::string Processes::linuxProgram(const std::string& word) {
    const std::string folded = foldNarrow(word);
    auto it = _programs.find(folded);
    // An exact entry wins; only then is the suffix dropped, so "tool.exe" finds "tool", but "tool"
    // does not find "tool.exe". The length test keeps a bare ".exe" from becoming an empty word.
    if (it == _programs.end() && folded.size() > 4 &&
        folded.compare(folded.size() - 4, 4, ".exe") == 0) {
        it = _programs.find(folded.substr(0, folded.size() - 4));
    }
    if (it != _programs.end()) {
        return it->second;
    }
    // A program placed in the sandbox tree by its Windows path.
    if (word.find('\\') != std::string::npos || word.find(':') != std::string::npos) {
        const std::string mapped = host().files.hostPath(word);
        // Directories usually pass the X_OK test too, hence the second check.
        if (::access(mapped.c_str(), X_OK) == 0 && !boost::filesystem::is_directory(mapped)) {
            return mapped;
        }
    }
    return "";
}

void Processes::reset() {
    // Nothing a test started keeps running, broken away or not.
    for (auto& entry : state.records) {
        ProcessRecord& record = *entry.second;
        // A reaped process is skipped, since the system may have given its id to another one.
        if (!record.reaped) {
            // The descendants go first: once the root is gone, they are handed to another parent
            // and no longer hang from it.
            end_tree(record.pid, /*throughBreakaways=*/true);
            ::kill(record.pid, SIGKILL);
            int status = 0;
            // A signal can interrupt the wait, so it is repeated until the process is collected or
            // another error ends it.
            while (::waitpid(record.pid, &status, 0) < 0 && errno == EINTR) {
            }
            record.reaped = true;
        }
    }
    // A negative id signals the whole process group, which can outlive its leader.
    for (int pid : state.startedPids) {
        ::kill(-pid, SIGKILL);
    }
    state = State();
    _programs.clear();
    _noBreakaway = false;
}

void Processes::save(boost::property_tree::ptree& out) const {
    boost::property_tree::ptree programs;
    for (const auto& entry : _programs) {
        boost::property_tree::ptree program;
        // The word is written in its folded form; the spelling first given is not kept.
        program.put("word", entry.first);
        program.put("run", entry.second);
        programs.push_back(std::make_pair("", program));
    }
    if (!programs.empty()) {
        out.add_child("programs", programs);
    }
    if (_noBreakaway) {
        out.put("callerInJobWithoutBreakaway", true);
    }
}

void Processes::load(const boost::property_tree::ptree& in) {
    if (const auto programs = in.get_child_optional("programs")) {
        for (const auto& entry : *programs) {
            program(entry.second.get<std::string>("word"), entry.second.get<std::string>("run"));
        }
    }
    _noBreakaway = in.get<bool>("callerInJobWithoutBreakaway", false);
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
