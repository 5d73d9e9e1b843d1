#pragma once
// The log of every simulated call, with its arguments as text, so tests can
// prove what was asked and in which order. Run-time only.

#include <map>
#include <string>
#include <vector>

#include "Area.hpp"

namespace zelvor {
namespace platform {
namespace sim {

struct Call {
    std::string name;
    std::vector<std::string> args;
};

class CallLog : public Area {
public:
    size_t count(const std::string& name) const;
    // All calls, or those of one name, in order.
    std::vector<Call> calls(const std::string& name = "") const;
    std::vector<std::string> names() const;

    // For the host: logs a call and gives its number among the calls of
    // that name since the reset (from 1).
    unsigned int record(const std::string& name, const std::vector<std::string>& args);

    const char* section() const override { return ""; }
    void reset() override;

private:
    std::vector<Call> _calls;
    std::map<std::string, unsigned int> _counts;
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
