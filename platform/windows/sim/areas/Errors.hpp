#pragma once
// The system's message texts for error codes, as FormatMessage finds them:
// the usual texts unless a test changes or removes one. Part of the
// description.

#include <map>
#include <set>
#include <string>

#include "Area.hpp"
#include "zwin/base.h"

namespace zelvor {
namespace platform {
namespace sim {

class Errors : public Area {
public:
    Errors();

    Errors& text(DWORD code, const std::string& text);
    Errors& noText(DWORD code);
    const std::string* find(DWORD code) const;

    const char* section() const override { return "errors"; }
    void reset() override;
    // Only what differs from the usual texts.
    void save(boost::property_tree::ptree& out) const override;
    void load(const boost::property_tree::ptree& in) override;

private:
    std::map<DWORD, std::string> _texts;
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
