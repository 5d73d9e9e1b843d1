/*
 * Stores root certificates and catalogs in the order they were added and writes them to and from a
 * property tree. Loading goes through the same root and catalog methods that callers use and
 * appends to the lists, so a reset comes first when the description should replace them.
 */
#include "Trust.hpp"

#include <boost/property_tree/ptree.hpp>

namespace zelvor {
namespace platform {
namespace sim {

Trust& Trust::root(const std::string& pem) {
    // The text is kept as given, without parsing, and adding the same certificate twice keeps two
    // entries.
    _roots.push_back(pem);
    return *this;
}

Trust& Trust::catalog(const std::string& windowsPath, const std::vector<std::string>& members) {
    _catalogs.push_back({windowsPath, members});
    return *this;
}

void Trust::reset() {
    _roots.clear();
    _catalogs.clear();
}

void Trust::save(boost::property_tree::ptree& out) const {
    boost::property_tree::ptree roots;
    for (const std::string& pem : _roots) {
        // Children with an empty name are how a property tree represents array elements; the PEM
        // text is the data of the element itself.
        roots.push_back({"", boost::property_tree::ptree(pem)});
    }
    // Both lists are written even when they are empty, while load accepts a description that lacks
    // either.
    out.add_child("roots", roots);
    boost::property_tree::ptree catalogs;
    for (const Catalog& catalog : _catalogs) {
        boost::property_tree::ptree entry;
        entry.put("path", catalog.path);
        boost::property_tree::ptree members;
        for (const std::string& member : catalog.members) {
            members.push_back({"", boost::property_tree::ptree(member)});
        }
        entry.add_child("members", members);
        catalogs.push_back({"", entry});
    }
    out.add_child("catalogs", catalogs);
}

void Trust::load(const boost::property_tree::ptree& in) {
    if (const auto roots = in.get_child_optional("roots")) {
        for (const auto& pem : *roots) {
            root(pem.second.data());
        }
    }
    if (const auto catalogs = in.get_child_optional("catalogs")) {
        for (const auto& entry : *catalogs) {
            std::vector<std::string> members;
            // A catalog without a member list is added with none, but a missing path makes get
            // throw.
            if (const auto list = entry.second.get_child_optional("members")) {
                for (const auto& member : *list) {
                    members.push_back(member.second.data());
                }
            }
            catalog(entry.second.get<std::string>("path"), members);
        }
    }
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
