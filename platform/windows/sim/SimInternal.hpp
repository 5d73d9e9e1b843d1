#pragma once
// What the simulated calls share among themselves.

#include "SimulatedHost.hpp"

namespace zelvor {
namespace platform {
namespace sim {

struct ModuleObject : Resources::Object {
    std::string name;
};

// Sets the thread's last error and gives the value to return.
template <class T>
T failWith(DWORD error, T result) {
    SetLastError(error);
    return result;
}

// The body of every release call: logged with its arguments, then the
// planted rules, then the table of handle kinds. FALSE with the last error
// set when the value is not open as a kind this call releases.
BOOL release_call(const std::string& call, ULONG_PTR value, const std::vector<std::string>& args);

// True once the process has ended; collects its exit code then.
bool process_ended(ProcessRecord& record, bool block);

// The handles of this process's standard streams (never opened, never
// closed): values below those of every handle the host opens.
const ULONG_PTR kStandardHandles = 0x100;
inline HANDLE standard_stream_handle(int stream) {
    return reinterpret_cast<HANDLE>(kStandardHandles + 4 * static_cast<ULONG_PTR>(stream));
}
// 0, 1 or 2 for a standard stream's handle; -1 for any other.
inline int standard_stream_of(const void* handle) {
    const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(handle);
    return value >= kStandardHandles && value < kStandardHandles + 12 && value % 4 == 0
               ? static_cast<int>((value - kStandardHandles) / 4)
               : -1;
}

inline ULONG_PTR value_of(const void* handle) {
    return reinterpret_cast<ULONG_PTR>(handle);
}
template <class T>
T handle_of(ULONG_PTR value) {
    return reinterpret_cast<T>(value);
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
