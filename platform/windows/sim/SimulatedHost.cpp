#include "SimulatedHost.hpp"

#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "HostDescription.hpp"

namespace zelvor {
namespace platform {
namespace sim {

Host::Host() = default;

Host& host() {
    // Lives for the process, never destroyed: the report at exit reads it.
    static Host* instance = [] {
        Host* made = new Host();
        start_from_environment(*made);
        return made;
    }();
    return *instance;
}

namespace {

// Every program that makes simulated calls has this file linked in, and so
// takes the described host at start, before main.
const Host& kAtStart = host();

}  // namespace

std::vector<Area*> Host::areas() {
    // Message tables after the modules they make.
    return {&processes, &resources, &log,      &faults,      &errors,      &registry, &modules,
            &messages,  &eventLogs, &accounts, &environment, &wow64,       &crypto,   &crt,
            &sspi,      &trust,     &wmi,      &files,       &processTable};
}

void Host::reset() {
    for (Area* area : areas()) {
        area->reset();
    }
    SetLastError(0);
}

void Host::save(boost::property_tree::ptree& description) {
    files.root();  // every program of the test shares the one tree
    for (Area* area : areas()) {
        if (*area->section() == '\0') {
            continue;
        }
        boost::property_tree::ptree section;
        area->save(section);
        if (!section.empty()) {
            description.add_child(area->section(), section);
        }
    }
}

void Host::load(const boost::property_tree::ptree& description) {
    // A sandbox this host made stays when the description names it.
    const std::string root = description.get<std::string>("files.root", "");
    for (Area* area : areas()) {
        if (area != &files || !files.owns(root)) {
            area->reset();
        }
    }
    SetLastError(0);
    for (Area* area : areas()) {
        if (*area->section() == '\0') {
            continue;
        }
        if (const auto section = description.get_child_optional(area->section())) {
            area->load(*section);
        }
    }
}

std::string Host::hex(const void* value) {
    std::ostringstream out;
    out << "0x" << std::hex << reinterpret_cast<ULONG_PTR>(value);
    return out.str();
}

Entered Host::enter(const std::string& name, const std::vector<std::string>& args) {
    const unsigned int nth = log.record(name, args);
    return faults.enter(*this, name, nth, args);
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
