#include "SystemLibrary.hpp"

#include <string>
#include <vector>

namespace zelvor {
namespace common {

HMODULE load_system_library(const wchar_t* fileName) {
    std::vector<WCHAR> directory(MAX_PATH);
    UINT length = 0;
    // The size needed comes back when the buffer is too small.
    while ((length = GetSystemDirectoryW(directory.data(), static_cast<UINT>(directory.size()))) >=
           directory.size()) {
        directory.resize(length);
    }
    if (length == 0) {
        return nullptr;
    }
    const std::wstring path = std::wstring(directory.data(), length) + L"\\" + fileName;
    return LoadLibraryW(path.c_str());
}

}  // namespace common
}  // namespace zelvor
