/*
 * Holds the state behind the simulated system calls: a call log, planted faults and a process
 * table, all in one Host per program. A simulated call goes through Host::enter, which logs and
 * counts it and then looks for a fault rule; only after a 0 does the caller turn to the process
 * table. The counts per call name drive both the rules bound to a call number and the moment a
 * process becomes listed. save and load carry the table and the rules as JSON, without log or
 * counts.
 */
#include "MacHost.hpp"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zelvor {
namespace platform {
namespace macos {

// --- call log and faults

size_t CallLog::count(const std::string& name) const {
    return static_cast<size_t>(
        std::count_if(_calls.begin(), _calls.end(), [&](const Call& c) { return c.name == name; }));
}

std::vector<Call> CallLog::calls(const std::string& name) const {
    std::vector<Call> out;
    for (const Call& c : _calls) {
        if (name.empty() || c.name == name) {
            out.push_back(c);
        }
    }
    return out;
}

// Conditions add up: a rule with both a number and an argument needs both. nth counts the calls of
// that name, not the matches of this rule.
Faults::Rule& Faults::Rule::onCall(unsigned int nth) {
    _nth = nth;
    return *this;
}

Faults::Rule& Faults::Rule::whenArgument(const std::string& text) {
    _argument = text;
    return *this;
}

// The deque leaves references to its elements valid when another is added at the end, so a
// returned rule can still be narrowed after more are planted, until reset drops it.
Faults::Rule& Faults::fail(const std::string& call, int error) {
    _rules.emplace_back();
    _rules.back()._call = call;
    _rules.back()._error = error;
    return _rules.back();
}

// --- process table

Processes::Process& Processes::Process::path(const std::string& executable) {
    _path = executable;
    return *this;
}

Processes::Process& Processes::Process::name(const std::string& text) {
    _name = text;
    return *this;
}

Processes::Process& Processes::Process::listedFromCall(unsigned int nth) {
    _fromCall = nth;
    return *this;
}

Processes::Process& Processes::add(int pid, int ppid) {
    _table.emplace_back();
    _table.back()._pid = pid;
    _table.back()._ppid = ppid;
    return _table.back();
}

std::vector<const Processes::Process*> Processes::listedBy(unsigned int call) const {
    std::vector<const Process*> listed;
    for (const Process& process : _table) {
        if (process._fromCall <= call) {
            listed.push_back(&process);
        }
    }
    return listed;
}

// Ignores the first listing call: a process that sysctl does not list yet can still be asked for
// its path or name.
const Processes::Process* Processes::find(int pid) const {
    for (const Process& process : _table) {
        if (process._pid == pid) {
            return &process;
        }
    }
    return nullptr;
}

// --- host

namespace {

// The description in a file another program loads, named by this variable.
const char* const kDescriptionVariable = "ZELVOR_TEST_MACOS_HOST";

template <class T>
T valueOr(const Poco::JSON::Object::Ptr& object, const std::string& key, T fallback) {
    return object->has(key) ? object->getValue<T>(key) : fallback;
}

// Poco gives a null pointer for an element that is no object; the check turns [7] into an error
// that names entry 0.
Poco::JSON::Object::Ptr entryOf(const Poco::JSON::Array::Ptr& list, size_t i) {
    const Poco::JSON::Object::Ptr entry = list->getObject(static_cast<unsigned int>(i));
    if (!entry) {
        throw Poco::DataFormatException("entry " + std::to_string(i) + " is no object");
    }
    return entry;
}

}  // namespace

// Runs inside the first host() call, so load must work on this object and never call host():
// entering the initialisation of that static again is undefined.
Host::Host() {
#if defined(ZELVOR_TEST_SEAMS)
    const char* description = std::getenv(kDescriptionVariable);
    if (description != nullptr && *description != '\0') {
        try {
            load(description);
        } catch (const std::exception& error) {
            // A test that described the host wrongly; nothing may run over
            // another host than the one it meant.
            std::fprintf(stderr, "%s: %s\n", kDescriptionVariable, error.what());
            std::abort();
        }
    }
#endif
}

Host& host() {
    static Host* instance = new Host();  // lives for the process; never destroyed
    return *instance;
}

int Host::enter(const std::string& name, const std::vector<std::string>& args) {
    log._calls.push_back(Call{name, args});
    // Counted before the rules are looked at, so a call that fails by a fault still uses up its
    // number. A new name starts at 0, which makes its first call number 1.
    const unsigned int nth = ++_callCounts[name];
    for (const Faults::Rule& rule : faults._rules) {
        if (rule._call != name || (rule._nth != 0 && rule._nth != nth)) {
            continue;
        }
        // The text must equal a whole argument: "1" matches pid 1, not "1.14.0".
        if (rule._argument && std::find(args.begin(), args.end(), *rule._argument) == args.end()) {
            continue;
        }
        return rule._error;
    }
    return 0;
}

unsigned int Host::calls(const std::string& name) const {
    const auto found = _callCounts.find(name);
    return found == _callCounts.end() ? 0 : found->second;
}

// Pointers and references handed out by find, listedBy, add and fail are invalid after this.
void Host::reset() {
    log = CallLog();
    faults = Faults();
    processes = Processes();
    _callCounts.clear();
}

void Host::save(const std::string& file) const {
    Poco::JSON::Array::Ptr table = new Poco::JSON::Array;
    for (const Processes::Process& process : processes._table) {
        Poco::JSON::Object::Ptr entry = new Poco::JSON::Object;
        entry->set("pid", process.pid());
        entry->set("ppid", process.ppid());
        if (process.executable()) {
            entry->set("path", *process.executable());
        }
        if (process.processName()) {
            entry->set("name", *process.processName());
        }
        entry->set("listedFromCall", process.firstCall());
        table->add(entry);
    }
    Poco::JSON::Array::Ptr rules = new Poco::JSON::Array;
    for (const Faults::Rule& rule : faults._rules) {
        Poco::JSON::Object::Ptr entry = new Poco::JSON::Object;
        entry->set("call", rule._call);
        entry->set("error", rule._error);
        entry->set("onCall", rule._nth);
        if (rule._argument) {
            entry->set("argument", *rule._argument);
        }
        rules->add(entry);
    }
    Poco::JSON::Object description;
    description.set("processes", table);
    description.set("faults", rules);

    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    description.stringify(out, 1);
    // Closing flushes the buffered text, so a failed last write shows in the check after it.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write the host description " + file);
    }
}

// A file that cannot be opened throws before the reset and leaves the host as it was; one that is
// not understood leaves it empty.
void Host::load(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read the host description " + file);
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Also sets the counts to 0, so call numbers in the description count from the load.
    reset();
    try {
        const Poco::JSON::Object::Ptr description =
            Poco::JSON::Parser().parse(text.str()).extract<Poco::JSON::Object::Ptr>();
        // A missing key yields a null pointer, so either list may be left out.
        if (const Poco::JSON::Array::Ptr table = description->getArray("processes")) {
            for (size_t i = 0; i < table->size(); ++i) {
                const Poco::JSON::Object::Ptr entry = entryOf(table, i);
                Processes::Process& process =
                    processes.add(entry->getValue<int>("pid"), entry->getValue<int>("ppid"));
                if (entry->has("path")) {
                    process.path(entry->getValue<std::string>("path"));
                }
                if (entry->has("name")) {
                    process.name(entry->getValue<std::string>("name"));
                }
                process.listedFromCall(valueOr<unsigned int>(entry, "listedFromCall", 1));
            }
        }
        if (const Poco::JSON::Array::Ptr rules = description->getArray("faults")) {
            for (size_t i = 0; i < rules->size(); ++i) {
                const Poco::JSON::Object::Ptr entry = entryOf(rules, i);
                // Rules keep the file's order, which enter depends on to let the first match
                // decide.
                Faults::Rule& rule =
                    faults.fail(entry->getValue<std::string>("call"), entry->getValue<int>("error"))
                        .onCall(valueOr<unsigned int>(entry, "onCall", 0));
                if (entry->has("argument")) {
                    rule.whenArgument(entry->getValue<std::string>("argument"));
                }
            }
        }
    } catch (const Poco::Exception& error) {
        // Entries before the bad one are already in; drop them.
        reset();
        throw std::runtime_error("the host description " + file +
                                 " is not understood: " + error.displayText());
    }
}

}  // namespace macos
}  // namespace platform
}  // namespace zelvor
