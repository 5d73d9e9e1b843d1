#pragma once
// What the simulated calls share among themselves.

#include <boost/optional.hpp>

#include "SimulatedHost.hpp"

namespace zelvor {
namespace platform {
namespace sim {

// A process the host started: the intermediate interpreter process, leader of
// a process group of its own. It reports its full 32-bit exit code through
// the status pipe before it ends.
struct ProcessRecord {
    int pid = -1;
    int statusFd = -1;
    bool reaped = false;
    DWORD exitCode = STILL_ACTIVE;
    boost::optional<DWORD> terminatedWith;
    ~ProcessRecord();
};

struct ProcessObject : Resources::Object {
    std::shared_ptr<ProcessRecord> record;
};

struct JobObject : Resources::Object {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    std::vector<std::shared_ptr<ProcessRecord>> members;
};

struct FileObject : Resources::Object {
    int fd = -1;
    // Byte ranges (offset, length) this handle holds locked. The host file
    // carries one whole-file lock (flock) while any is held, so handles of
    // the same file exclude each other across processes and within one.
    std::vector<std::pair<ULONGLONG, ULONGLONG>> locked;
    ~FileObject() override;
};

struct KeyObject : Resources::Object {
    std::wstring path;  // folded "root\path"
};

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

std::wstring fold(const std::wstring& text);  // case folded as the registry compares
std::string foldNarrow(const std::string& text);

ULONG_PTR value_of(const void* handle);
template <class T>
T handle_of(ULONG_PTR value) {
    return reinterpret_cast<T>(value);
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
