#pragma once
// The process-information library of macOS: the executable path and the name
// of a process by its id. In this machine's macos flavour the calls reach the
// simulated host (MacHost.hpp).

#include <stdint.h>

// The largest buffer a path can need.
#define PROC_PIDPATHINFO_MAXSIZE 4096

extern "C" {
// The executable path of the process, zero-terminated, in the buffer; the
// path's length, or 0 with errno when it cannot be given.
int proc_pidpath(int pid, void* buffer, uint32_t buffersize);
// The name of the process, zero-terminated and cut to the buffer; the name's
// length, or 0 with errno when it cannot be given.
int proc_name(int pid, void* buffer, uint32_t buffersize);
}
