#pragma once

#include <boost/optional.hpp>
#include <string>

namespace zelvor {
namespace common {

// Reads the text of HKEY_LOCAL_MACHINE\subKey's value (in the build's default
// registry view). False, with out untouched, when the key or value cannot be
// read or the data is no text of whole UTF-16 units (size 0 or odd); a
// terminating NUL is dropped when present.
bool readRegistryString(const std::wstring& subKey, const std::wstring& valueName,
                        boost::optional<std::wstring>& out);

}  // namespace common
}  // namespace zelvor
