/*
 * Keeps account names in a map from SID text to domain and name, and moves them to and from a host
 * description as a list of unnamed entries. load puts its entries through account(), so a SID that
 * occurs twice keeps the last one.
 */
#include "Accounts.hpp"

#include <boost/property_tree/ptree.hpp>

namespace zelvor {
namespace platform {
namespace sim {

Accounts& Accounts::account(const std::string& sid, const std::string& domain,
                            const std::string& name) {
    _accounts[sid] = Account{domain, name};
    return *this;
}

// The pointer leads into the map and is good until reset() clears it.
const Accounts::Account* Accounts::find(const std::string& sid) const {
    const auto it = _accounts.find(sid);
    return it == _accounts.end() ? nullptr : &it->second;
}

void Accounts::reset() {
    _accounts.clear();
}

void Accounts::save(boost::property_tree::ptree& out) const {
    for (const auto& entry : _accounts) {
        boost::property_tree::ptree account;
        account.put("sid", entry.first);
        account.put("domain", entry.second.domain);
        account.put("name", entry.second.name);
        out.push_back({"", account});
    }
}

void Accounts::load(const boost::property_tree::ptree& in) {
    for (const auto& item : in) {
        // A missing domain reads as empty, while a missing sid or name makes get throw.
        account(item.second.get<std::string>("sid"), item.second.get<std::string>("domain", ""),
                item.second.get<std::string>("name"));
    }
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
