#pragma once

#include <windows.h>

namespace zelvor {
namespace common {

// Loads a library of the system directory by its full path, so that no
// library of the same name elsewhere (beside the program, in the working
// directory, on the search path) is loaded in its place. Null, with the
// last error set, when it cannot be loaded. The caller frees it.
HMODULE load_system_library(const wchar_t* fileName);

}  // namespace common
}  // namespace zelvor
