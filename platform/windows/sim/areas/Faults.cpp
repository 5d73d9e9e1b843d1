#include "Faults.hpp"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>

namespace zelvor {
namespace platform {
namespace sim {

Faults::Rule& Faults::Rule::onCall(unsigned int nth) {
    _nth = nth;
    return *this;
}

Faults::Rule& Faults::Rule::whenArgument(const std::string& text) {
    _argument = text;
    _hasArgument = true;
    return *this;
}

bool Faults::Rule::matches(const std::string& call, unsigned int nth,
                           const std::vector<std::string>& args) const {
    return _call == call && (_nth == 0 || _nth == nth) &&
           (!_hasArgument || std::find(args.begin(), args.end(), _argument) != args.end());
}

Faults::Rule& Faults::fail(const std::string& call, DWORD error) {
    _rules.emplace_back();
    _rules.back()._call = call;
    _rules.back()._error = error;
    return _rules.back();
}

DWORD Faults::errorFor(const std::string& call, unsigned int nth,
                       const std::vector<std::string>& args) const {
    for (const Rule& rule : _rules) {
        if (rule.matches(call, nth, args)) {
            return rule._error;
        }
    }
    return 0;
}

void Faults::reset() {
    _rules.clear();
}

void Faults::save(boost::property_tree::ptree& out) const {
    for (const Rule& rule : _rules) {
        boost::property_tree::ptree entry;
        entry.put("call", rule._call);
        entry.put("fail", rule._error);
        if (rule._nth != 0) {
            entry.put("onCall", rule._nth);
        }
        if (rule._hasArgument) {
            entry.put("whenArgument", rule._argument);
        }
        out.push_back(std::make_pair("", entry));
    }
}

void Faults::load(const boost::property_tree::ptree& in) {
    for (const auto& item : in) {
        const boost::property_tree::ptree& entry = item.second;
        Rule& rule = fail(entry.get<std::string>("call"), entry.get<DWORD>("fail"));
        rule.onCall(entry.get<unsigned int>("onCall", 0));
        if (const auto argument = entry.get_optional<std::string>("whenArgument")) {
            rule.whenArgument(*argument);
        }
    }
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
