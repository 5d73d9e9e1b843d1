#include "SimulatedHost.hpp"

#include <boost/property_tree/ptree.hpp>
#include <sstream>

namespace zelvor {
namespace platform {
namespace sim {

Host::Host() = default;

Host& host() {
    static Host* instance = new Host();  // lives for the process; never destroyed
    return *instance;
}

std::vector<Area*> Host::areas() {
    return {&processes, &resources, &log,    &faults, &errors,      &registry,
            &modules,   &wow64,     &crypto, &files,  &processTable};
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
    reset();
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

DWORD Host::enter(const std::string& name, const std::vector<std::string>& args) {
    const unsigned int nth = log.record(name, args);
    return faults.errorFor(name, nth, args);
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
