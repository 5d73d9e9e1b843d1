/*
 * Holds variables under their folded names, each with the spelling and value last set. The
 * constructor and reset() fill in the standard ones, save() writes only the differences from them,
 * and load() applies those differences through set() and unset(). load() clears nothing itself, so
 * it gives the saved state only over a reset area.
 */
#include "Environment.hpp"

#include <boost/property_tree/ptree.hpp>

#include "Text.hpp"

namespace zelvor {
namespace platform {
namespace sim {

namespace {

const std::pair<const char*, const char*> kStandard[] = {
    {"SystemRoot", "C:\\Windows"},
    {"windir", "C:\\Windows"},
    {"SystemDrive", "C:"},
};

}  // namespace

Environment::Environment() {
    reset();
}

Environment& Environment::set(const std::string& name, const std::string& value) {
    // The folded key makes "PATH" and "Path" one variable; the later call replaces spelling and
    // value alike.
    _variables[foldNarrow(name)] = {name, value};
    return *this;
}

Environment& Environment::unset(const std::string& name) {
    _variables.erase(foldNarrow(name));
    return *this;
}

const std::string* Environment::find(const std::string& name) const {
    const auto it = _variables.find(foldNarrow(name));
    return it == _variables.end() ? nullptr : &it->second.second;
}

void Environment::reset() {
    _variables.clear();
    for (const auto& variable : kStandard) {
        set(variable.first, variable.second);
    }
}

// Variables set or changed, and standard ones removed (an empty "without").
void Environment::save(boost::property_tree::ptree& out) const {
    boost::property_tree::ptree variables;
    for (const auto& entry : _variables) {
        // Counts as standard only when name and value both agree, so SystemRoot with another value
        // is written out.
        bool standard = false;
        for (const auto& variable : kStandard) {
            standard = standard || (foldNarrow(variable.first) == entry.first &&
                                    entry.second.second == variable.second);
        }
        if (!standard) {
            // A property tree splits a plain key at its dots. With '\0' as the separator, a name
            // such as "a.b" stays one key.
            variables.put(boost::property_tree::ptree::path_type(entry.second.first, '\0'),
                          entry.second.second);
        }
    }
    boost::property_tree::ptree without;
    // A removed standard variable leaves no entry above, so it has to be listed, or load() would
    // leave it set.
    for (const auto& variable : kStandard) {
        if (find(variable.first) == nullptr) {
            without.push_back({"", boost::property_tree::ptree(variable.first)});
        }
    }
    if (!variables.empty()) {
        out.add_child("variables", variables);
    }
    if (!without.empty()) {
        out.add_child("without", without);
    }
}

void Environment::load(const boost::property_tree::ptree& in) {
    if (const auto variables = in.get_child_optional("variables")) {
        for (const auto& variable : *variables) {
            set(variable.first, variable.second.data());
        }
    }
    if (const auto without = in.get_child_optional("without")) {
        for (const auto& name : *without) {
            unset(name.second.data());
        }
    }
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
