#pragma once
// Planted faults: a named call fails with an error on every call, on the
// Nth call of that name (counted from the reset), or when one of its
// arguments is a text. Part of the description.

#include <deque>
#include <string>
#include <vector>

#include "Area.hpp"
#include "zwin/base.h"

namespace zelvor {
namespace platform {
namespace sim {

class Faults : public Area {
public:
    class Rule {
    public:
        Rule& onCall(unsigned int nth);
        Rule& whenArgument(const std::string& text);

        // Whether the rule holds for the nth call of a name with these arguments.
        bool matches(const std::string& call, unsigned int nth,
                     const std::vector<std::string>& args) const;
        DWORD error() const { return _error; }

    private:
        friend class Faults;
        std::string _call;
        DWORD _error = 0;
        unsigned int _nth = 0;  // 0: any
        std::string _argument;
        bool _hasArgument = false;
    };

    Rule& fail(const std::string& call, DWORD error);

    // The error of the first rule that holds for a call; 0 when none does.
    DWORD errorFor(const std::string& call, unsigned int nth,
                   const std::vector<std::string>& args) const;

    const char* section() const override { return "faults"; }
    void reset() override;
    void save(boost::property_tree::ptree& out) const override;
    void load(const boost::property_tree::ptree& in) override;

private:
    std::deque<Rule> _rules;  // a deque keeps the references builders hand out
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
