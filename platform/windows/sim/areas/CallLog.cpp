/*
 * Logs calls in order and, beside them, a count for each name, so that count() need not walk the
 * log; record() changes both together and reset() empties both.
 */
#include "CallLog.hpp"

#include <algorithm>

namespace zelvor {
namespace platform {
namespace sim {

size_t CallLog::count(const std::string& name) const {
    const auto it = _counts.find(name);
    return it == _counts.end() ? 0 : it->second;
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

std::vector<std::string> CallLog::names() const {
    std::vector<std::string> out;
    for (const Call& c : _calls) {
        out.push_back(c.name);
    }
    return out;
}

// A name not seen yet starts at 0 in the map, so its first call gives 1.
unsigned int CallLog::record(const std::string& name, const std::vector<std::string>& args) {
    _calls.push_back(Call{name, args});
    return ++_counts[name];
}

void CallLog::reset() {
    _calls.clear();
    _counts.clear();
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
