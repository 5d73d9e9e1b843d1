/*
 * Keeps planted rules in the order they were added and works out what they make of a call as it
 * begins. The four builders append through one helper and hand back the new rule, so that onCall
 * and whenArgument can narrow it afterwards. Entering a call walks the list once, running changes
 * and turning the first other matching rule into an Entered for the API body to act on. Saving and
 * loading keep that order, since it decides which rule wins.
 */
#include "Faults.hpp"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

namespace zelvor {
namespace platform {
namespace sim {

namespace {

// Indexed by the numeric value of Rule::Kind, so the order has to follow Fail, Answer, Return.
// Change has no word here, which is why save must reject it before indexing.
const char* const kKindWords[] = {"fail", "answer", "returns"};

}  // namespace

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
    // Both conditions must hold together: a rule with onCall(2) and an argument needs the second
    // call and that argument in it. The text has to equal one whole argument, including case; a
    // part of one does not match.
    return _call == call && (_nth == 0 || _nth == nth) &&
           (!_hasArgument || std::find(args.begin(), args.end(), _argument) != args.end());
}

Faults::Rule& Faults::add(Rule::Kind kind, const std::string& call) {
    _rules.emplace_back();
    _rules.back()._kind = kind;
    _rules.back()._call = call;
    return _rules.back();
}

Faults::Rule& Faults::fail(const std::string& call, DWORD error) {
    Rule& rule = add(Rule::Kind::Fail, call);
    rule._code = error;
    return rule;
}

Faults::Rule& Faults::answer(const std::string& call, LONG status) {
    Rule& rule = add(Rule::Kind::Answer, call);
    // Kept as the unsigned bit pattern, so a status of -1 is held as 4294967295 and cast back when
    // it is read.
    rule._code = static_cast<DWORD>(status);
    return rule;
}

Faults::Rule& Faults::returns(const std::string& call, ULONGLONG value) {
    Rule& rule = add(Rule::Kind::Return, call);
    rule._value = value;
    return rule;
}

Faults::Rule& Faults::before(const std::string& call, std::function<void(Host&)> change) {
    Rule& rule = add(Rule::Kind::Change, call);
    rule._change = std::move(change);
    return rule;
}

Entered Faults::enter(Host& host, const std::string& call, unsigned int nth,
                      const std::vector<std::string>& args) const {
    Entered entered;
    bool decided = false;
    // By index: a change may plant further rules.
    for (size_t i = 0; i < _rules.size(); ++i) {
        const Rule& rule = _rules[i];
        if (!rule.matches(call, nth, args)) {
            continue;
        }
        if (rule._kind == Rule::Kind::Change) {
            // The copy keeps the function alive while it runs, even if the change clears the rules
            // that hold the original.
            const std::function<void(Host&)> change = rule._change;
            change(host);
            continue;
        }
        // Goes on instead of leaving the loop, because a change planted after the deciding rule
        // still has to run.
        if (decided) {
            continue;
        }
        decided = true;
        if (rule._kind == Rule::Kind::Return) {
            entered._returns = true;
            entered._value = rule._value;
        } else {
            entered._stops = true;
            entered._answers = rule._kind == Rule::Kind::Answer;
            entered._code = rule._code;
        }
    }
    return entered;
}

void Faults::reset() {
    _rules.clear();
}

void Faults::save(boost::property_tree::ptree& out) const {
    for (const Rule& rule : _rules) {
        if (rule._kind == Rule::Kind::Change) {
            // Entries for the rules before this one are already in the output when this throws.
            throw std::logic_error("the rule before " + rule._call +
                                   " changes the host by code and cannot be saved");
        }
        boost::property_tree::ptree entry;
        entry.put("call", rule._call);
        const char* word = kKindWords[static_cast<int>(rule._kind)];
        if (rule._kind == Rule::Kind::Return) {
            entry.put(word, rule._value);
        } else {
            entry.put(word, rule._code);
        }
        // Conditions left at their defaults are not written; load reads a missing onCall as 0,
        // which again means any call.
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
    // Rules are added behind those already planted, which therefore win over loaded ones for the
    // same call.
    for (const auto& item : in) {
        const boost::property_tree::ptree& entry = item.second;
        const std::string call = entry.get<std::string>("call");
        Rule* rule = nullptr;
        // The first word found decides, in the order fail, answer, returns. A value that does not
        // parse counts as absent, so an entry with nothing else ends in the exception.
        if (const auto error = entry.get_optional<DWORD>("fail")) {
            rule = &fail(call, *error);
        } else if (const auto status = entry.get_optional<DWORD>("answer")) {
            rule = &answer(call, static_cast<LONG>(*status));
        } else if (const auto value = entry.get_optional<ULONGLONG>("returns")) {
            rule = &returns(call, *value);
        } else {
            throw std::invalid_argument("a rule for " + call +
                                        " that neither fails, answers nor returns");
        }
        rule->onCall(entry.get<unsigned int>("onCall", 0));
        if (const auto argument = entry.get_optional<std::string>("whenArgument")) {
            rule->whenArgument(*argument);
        }
    }
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
