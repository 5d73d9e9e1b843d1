#include "Wow64.hpp"

#include <boost/property_tree/ptree.hpp>

namespace zelvor {
namespace platform {
namespace sim {

Wow64& Wow64::processIsWow64(bool yes) {
    _isWow64 = yes;
    return *this;
}

Wow64& Wow64::withoutRedirectionFunctions() {
    _hasRedirection = false;
    return *this;
}

Wow64& Wow64::withoutIsWow64Process() {
    _hasIsWow64 = false;
    return *this;
}

Wow64& Wow64::withoutKernel32() {
    _hasKernel32 = false;
    return *this;
}

void Wow64::reset() {
    *this = Wow64();
}

void Wow64::save(boost::property_tree::ptree& out) const {
    out.put("processIsWow64", _isWow64);
    out.put("redirectionFunctions", _hasRedirection);
    out.put("isWow64Process", _hasIsWow64);
    out.put("kernel32", _hasKernel32);
}

void Wow64::load(const boost::property_tree::ptree& in) {
    _isWow64 = in.get<bool>("processIsWow64", false);
    _hasRedirection = in.get<bool>("redirectionFunctions", true);
    _hasIsWow64 = in.get<bool>("isWow64Process", true);
    _hasKernel32 = in.get<bool>("kernel32", true);
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
