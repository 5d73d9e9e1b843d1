#pragma once
// WOW64: whether this process runs under it and which functions kernel32
// offers (part of the description), and the file-system redirection state
// (run-time).

#include <map>

#include "Area.hpp"
#include "zwin/base.h"

namespace zelvor {
namespace platform {
namespace sim {

class Wow64 : public Area {
public:
    Wow64& processIsWow64(bool yes = true);
    Wow64& withoutRedirectionFunctions();
    Wow64& withoutIsWow64Process();
    Wow64& withoutKernel32();

    bool isWow64() const { return _isWow64; }
    bool redirectionDisabled() const { return state.disabled; }
    bool hasKernel32() const { return _hasKernel32; }
    bool hasIsWow64Process() const { return _hasIsWow64; }
    bool hasRedirectionFunctions() const { return _hasRedirection; }

    // Run-time state, for the API bodies.
    struct State {
        bool disabled = false;
        ULONG_PTR nextToken = 0x5000;
        std::map<ULONG_PTR, bool> tokens;  // token -> state it restores
    };
    State state;

    const char* section() const override { return "wow64"; }
    void reset() override;
    void save(boost::property_tree::ptree& out) const override;
    void load(const boost::property_tree::ptree& in) override;

private:
    bool _isWow64 = false;
    bool _hasRedirection = true;
    bool _hasIsWow64 = true;
    bool _hasKernel32 = true;
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
