#pragma once
// The kernel's process table as macOS hands it out: sysctl with the name
// {CTL_KERN, KERN_PROC, KERN_PROC_ALL} fills a buffer with one kinfo_proc
// record per process. In this machine's macos flavour the call reaches the
// simulated host (MacHost.hpp).
//
// The records are laid out as on x86-64 macOS, 648 bytes each. Only the
// fields read here are named; the bytes around them stay in their places.

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#define CTL_KERN 1
#define KERN_PROC 14
#define KERN_PROC_ALL 0

struct alignas(8) extern_proc {
    uint8_t p_before_pid[40];
    pid_t p_pid;
    uint8_t p_after_pid[252];
};

struct alignas(8) eproc {
    uint8_t e_before_ppid[264];
    pid_t e_ppid;
    uint8_t e_after_ppid[84];
};

struct kinfo_proc {
    struct extern_proc kp_proc;
    struct eproc kp_eproc;
};

static_assert(sizeof(pid_t) == 4, "process ids are 32 bits");
static_assert(offsetof(kinfo_proc, kp_proc.p_pid) == 40, "p_pid where the kernel writes it");
static_assert(offsetof(kinfo_proc, kp_eproc) == 296, "the process part is 296 bytes");
static_assert(offsetof(kinfo_proc, kp_eproc.e_ppid) == 560, "e_ppid where the kernel writes it");
static_assert(sizeof(kinfo_proc) == 648, "one record of the process table");

extern "C" {
// Reads (oldp, *oldlenp) or sets (newp, newlen) the value of a name of
// namelen integers. With oldp null, *oldlenp receives the size the value
// needs. 0 on success, -1 with errno on failure (ENOMEM: the buffer is too
// small for the value).
int sysctl(int* name, unsigned int namelen, void* oldp, size_t* oldlenp, void* newp, size_t newlen);
}
