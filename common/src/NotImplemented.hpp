#pragma once

#include <string>

namespace zelvor {
namespace common {

// For the body files of a flavour whose real body does not exist yet: throws
// common::Exception "<what> is not implemented on this platform".
[[noreturn]] void not_implemented_on_this_platform(const std::string& what);

}  // namespace common
}  // namespace zelvor
