/*
 * Stores message texts per module and finds them by id, under the folded module path so that
 * spelling in another case reaches the same table. Asking for a table to fill also creates its
 * module in the shared Modules area, whereas looking one up creates nothing. Loading goes through
 * the same builders, so it recreates the modules as well.
 */
#include "Messages.hpp"

#include <boost/property_tree/ptree.hpp>

namespace zelvor {
namespace platform {
namespace sim {

Messages::Table& Messages::Table::text(DWORD id, const std::string& message) {
    _texts[id] = message;
    return *this;
}

const std::string* Messages::Table::find(DWORD id) const {
    const auto it = _texts.find(id);
    return it == _texts.end() ? nullptr : &it->second;
}

Messages::Table& Messages::table(const std::string& modulePath) {
    // Comes first because it throws for a path that is not full, before an entry for it is made.
    _modules.module(modulePath);
    auto& entry = _tables[folded_path(modulePath)];
    // The first spelling is kept for saving; later calls in another case leave it alone.
    if (entry.first.empty()) {
        entry.first = modulePath;
    }
    return entry.second;
}

const Messages::Table* Messages::find(const std::string& modulePath) const {
    const auto it = _tables.find(folded_path(modulePath));
    return it == _tables.end() ? nullptr : &it->second.second;
}

void Messages::reset() {
    // Modules made for the tables stay until their own area is reset.
    _tables.clear();
}

void Messages::save(boost::property_tree::ptree& out) const {
    for (const auto& entry : _tables) {
        boost::property_tree::ptree table;
        table.put("module", entry.second.first);
        boost::property_tree::ptree texts;
        for (const auto& text : entry.second.second._texts) {
            boost::property_tree::ptree message;
            message.put("id", text.first);
            message.put("text", text.second);
            texts.push_back({"", message});
        }
        table.add_child("messages", texts);
        out.push_back({"", table});
    }
}

void Messages::load(const boost::property_tree::ptree& in) {
    for (const auto& item : in) {
        Table& target = table(item.second.get<std::string>("module"));
        const auto texts = item.second.get_child_optional("messages");
        // A table without "messages" is still made, just empty.
        for (const auto& text : texts ? *texts : boost::property_tree::ptree()) {
            target.text(text.second.get<DWORD>("id"), text.second.get<std::string>("text"));
        }
    }
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
