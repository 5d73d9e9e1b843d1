#pragma once
// The security-support interface of the host: the account of the current
// logon, whose default credentials its one package, NTLM, uses (part of the
// description). Credentials and security contexts are handles of the ledger,
// so a test that leaks one fails, and the counts below tell how many are
// open. The interface is reached through InitSecurityInterfaceW of
// C:\Windows\System32\security.dll (the modules area).

#include <string>

#include "Area.hpp"
#include "zwin/sspi.h"

namespace zelvor {
namespace platform {
namespace sim {

class Sspi : public Area {
public:
    struct Logon {
        std::string user;
        std::string domain;
        std::string workstation;
        bool operator==(const Logon& other) const;
    };

    // The standard host's logon.
    Sspi();

    Sspi& logon(const std::string& user, const std::string& domain, const std::string& workstation);
    const Logon& logon() const { return _logon; }

    // Credentials and security contexts open now.
    size_t openCredentials() const;
    size_t openContexts() const;

    const char* section() const override { return "sspi"; }
    void reset() override;
    // The logon, when it is not the standard host's.
    void save(boost::property_tree::ptree& out) const override;
    void load(const boost::property_tree::ptree& in) override;

private:
    Logon _logon;
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
