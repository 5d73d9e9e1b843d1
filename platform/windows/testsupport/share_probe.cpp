// Opens a file of the described host as a second program would, for the
// tests of share modes across processes. Arguments: a Windows path, the
// access ("r", "w" or "rw") and the share flags (letters r, w and d, or
// "-" for none). Prints "opened" or "error=" and the last error.
#include <windows.h>

#include <iostream>
#include <string>

#include "AssertionHandler.hpp"
#include "PlatformPath.hpp"

int main(int argc, char** argv) {
    zelvor::common::setAssertionExitStatus(2);
    if (argc != 4) {
        std::cerr << "usage: share_probe <windows path> <r|w|rw> <share letters or ->" << std::endl;
        return 2;
    }
    const std::string access = argv[2];
    const std::string share = argv[3];
    const DWORD desired = (access.find('r') != std::string::npos ? GENERIC_READ : 0) |
                          (access.find('w') != std::string::npos ? GENERIC_WRITE : 0);
    const DWORD shared = (share.find('r') != std::string::npos ? FILE_SHARE_READ : 0) |
                         (share.find('w') != std::string::npos ? FILE_SHARE_WRITE : 0) |
                         (share.find('d') != std::string::npos ? FILE_SHARE_DELETE : 0);
    const HANDLE file = CreateFileW(zelvor::platform::wide_path(argv[1]).c_str(), desired, shared,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::cout << "error=" << GetLastError() << std::endl;
        return 0;
    }
    std::cout << "opened" << std::endl;
    CloseHandle(file);
    return 0;
}
