#pragma once
// The environment variables of the host as programs expand them: names
// compared without regard to case. SystemRoot and windir name C:\Windows,
// SystemDrive C: unless a test says otherwise. Part of the description.

#include <map>
#include <string>

#include "Area.hpp"

namespace zelvor {
namespace platform {
namespace sim {

class Environment : public Area {
public:
    Environment();

    Environment& set(const std::string& name, const std::string& value);
    Environment& unset(const std::string& name);
    const std::string* find(const std::string& name) const;

    const char* section() const override { return "environment"; }
    void reset() override;
    // Only what differs from the standard variables.
    void save(boost::property_tree::ptree& out) const override;
    void load(const boost::property_tree::ptree& in) override;

private:
    std::map<std::string, std::pair<std::string, std::string>> _variables;  // folded -> name, value
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
