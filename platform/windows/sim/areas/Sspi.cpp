/*
 * Holds the account of the current logon and counts the open credentials and security contexts by
 * asking the host's resource ledger. The standard logon serves as the starting value, the reset
 * value and the one that save leaves out.
 */
#include "Sspi.hpp"

#include <boost/property_tree/ptree.hpp>

#include "SimInternal.hpp"

namespace zelvor {
namespace platform {
namespace sim {

namespace {

const Sspi::Logon& standardLogon() {
    static const Sspi::Logon logon{"operator", "WORKGROUP", "ENDPOINT"};
    return logon;
}

}  // namespace

// The comparison is exact, so a logon that differs from the standard one just in case counts as
// different and is saved.
bool Sspi::Logon::operator==(const Logon& other) const {
    return user == other.user && domain == other.domain && workstation == other.workstation;
}

Sspi::Sspi() : _logon(standardLogon()) {}

Sspi& Sspi::logon(const std::string& user, const std::string& domain,
                  const std::string& workstation) {
    _logon = Logon{user, domain, workstation};
    return *this;
}

size_t Sspi::openCredentials() const {
    return host().resources.openCount(HandleKind::Credentials);
}

size_t Sspi::openContexts() const {
    return host().resources.openCount(HandleKind::SecurityContext);
}

void Sspi::reset() {
    _logon = standardLogon();
}

void Sspi::save(boost::property_tree::ptree& out) const {
    // Nothing is written for the standard logon, and load leaves the logon alone when the section
    // is absent, so a reset has to come before the load.
    if (_logon == standardLogon()) {
        return;
    }
    out.put("logon.user", _logon.user);
    out.put("logon.domain", _logon.domain);
    out.put("logon.workstation", _logon.workstation);
}

void Sspi::load(const boost::property_tree::ptree& in) {
    if (const auto logon = in.get_child_optional("logon")) {
        // The three fields go together: get throws when one is missing, and that happens before
        // the assignment, so the old logon stays.
        _logon = Logon{logon->get<std::string>("user"), logon->get<std::string>("domain"),
                       logon->get<std::string>("workstation")};
    }
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
