#pragma once

#include <windows.h>

#include <boost/shared_ptr.hpp>
#include <string>

#include "WindowsHandles.hpp"

namespace zelvor {
namespace common {

// Keeps the WOW64 file-system redirection of the calling thread disabled while
// at least one holder lives, so a 32-bit program on 64-bit Windows reaches the
// native system files. The first holder runs a one-time set-up (kernel32's
// WOW64 functions, looked up at run time in the kernel32 of the system
// directory) and disables; the last one to go reverts with the value the
// disabling call saved. Holders belong to the one thread of the program.
class Wow64Handler {
public:
    typedef boost::shared_ptr<Wow64Handler> Ptr;

    Wow64Handler();
    ~Wow64Handler();
    Wow64Handler(const Wow64Handler&) = delete;
    Wow64Handler& operator=(const Wow64Handler&) = delete;

    // Opens a file for reading; a holder of INVALID_HANDLE_VALUE when it
    // cannot be opened (logged with the error).
    WindowsFileHandle::Ptr openFile(const std::wstring& path);
    // The path in UTF-8; invalid byte sequences are skipped.
    WindowsFileHandle::Ptr openFile(const std::string& path);

    // True when redirection is not in use: not under WOW64, the functions
    // missing, or disabling refused with ERROR_INVALID_FUNCTION. Ask after
    // making a holder, so the set-up has run.
    static bool is32BitSystem();

#if defined(ZELVOR_TEST_SEAMS)
    // Tests only: forgets the set-up (and lets kernel32 go), so each test
    // starts as a new process would. The simulated host's guard calls it
    // once a holder has run the set-up.
    static void forgetProcessState();
#endif

private:
    static void setUp();

    PVOID _oldValue;
    bool _counted;  // this holder took part in disabling
};

}  // namespace common
}  // namespace zelvor
