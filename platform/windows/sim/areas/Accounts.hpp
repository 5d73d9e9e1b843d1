#pragma once
// The accounts the computer knows by SID, as account lookups name them:
// a domain (empty for some local accounts) and a name. Part of the
// description.

#include <map>
#include <string>

#include "Area.hpp"

namespace zelvor {
namespace platform {
namespace sim {

class Accounts : public Area {
public:
    struct Account {
        std::string domain;  // UTF-8
        std::string name;
    };

    // By the SID's text, "S-1-5-21-...".
    Accounts& account(const std::string& sid, const std::string& domain, const std::string& name);
    const Account* find(const std::string& sid) const;

    const char* section() const override { return "accounts"; }
    void reset() override;
    void save(boost::property_tree::ptree& out) const override;
    void load(const boost::property_tree::ptree& in) override;

private:
    std::map<std::string, Account> _accounts;
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
