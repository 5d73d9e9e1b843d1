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

// True once the process has ended; collects its exit code then.
bool process_ended(ProcessRecord& record, bool block);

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
