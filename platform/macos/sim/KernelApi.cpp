// The kernel's process table and the process-information library over the
// simulated host.
#include <libproc.h>
#include <sys/sysctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "MacHost.hpp"

using zelvor::platform::macos::host;
using zelvor::platform::macos::Processes;

namespace {

std::string nameText(const int* name, unsigned int length) {
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += (i == 0 ? "" : ".") + std::to_string(name[i]);
    }
    return text;
}

bool isProcessTable(const int* name, unsigned int length) {
    return length == 3 && name[0] == CTL_KERN && name[1] == KERN_PROC && name[2] == KERN_PROC_ALL;
}

int fail(int error, int result) {
    errno = error;
    return result;
}

// What proc_pidpath and proc_name share: the process's text into the
// caller's buffer (cut to it when `cut`, else refused with ENOMEM when it
// does not fit); its length, or 0 with errno.
int textOf(const char* call, int pid, void* buffer, uint32_t size, bool cut,
           const boost::optional<std::string>& (Processes::Process::*text)() const) {
    const int planted = host().enter(call, {std::to_string(pid)});
    if (planted != 0) {
        return fail(planted, 0);
    }
    const Processes::Process* process = host().processes.find(pid);
    if (process == nullptr) {
        return fail(ESRCH, 0);
    }
    const boost::optional<std::string>& value = (process->*text)();
    if (!value) {
        return fail(EPERM, 0);
    }
    if (buffer == nullptr || size == 0 || (!cut && value->size() >= size)) {
        return fail(ENOMEM, 0);
    }
    const size_t length = std::min<size_t>(value->size(), size - 1);
    std::memcpy(buffer, value->data(), length);
    static_cast<char*>(buffer)[length] = '\0';
    return static_cast<int>(length);
}

}  // namespace

extern "C" int sysctl(int* name, unsigned int namelen, void* oldp, size_t* oldlenp, void* newp,
                      size_t newlen) {
    const int planted =
        host().enter("sysctl", {nameText(name, namelen), oldp == nullptr ? "size" : "table"});
    if (planted != 0) {
        return fail(planted, -1);
    }
    if (!isProcessTable(name, namelen)) {
        return fail(ENOENT, -1);  // no other name is simulated
    }
    if (newp != nullptr || newlen != 0) {
        return fail(EPERM, -1);  // the table cannot be set
    }
    if (oldlenp == nullptr) {
        return fail(EINVAL, -1);
    }
    const std::vector<const Processes::Process*> listed =
        host().processes.listedBy(host().calls("sysctl"));
    const size_t needed = listed.size() * sizeof(kinfo_proc);
    if (oldp == nullptr) {
        *oldlenp = needed;
        return 0;
    }
    if (*oldlenp < needed) {
        return fail(ENOMEM, -1);  // the table grew since the size was asked
    }
    for (size_t i = 0; i < listed.size(); ++i) {
        kinfo_proc record;
        std::memset(&record, 0, sizeof(record));
        record.kp_proc.p_pid = listed[i]->pid();
        record.kp_eproc.e_ppid = listed[i]->ppid();
        std::memcpy(static_cast<char*>(oldp) + i * sizeof(record), &record, sizeof(record));
    }
    *oldlenp = needed;
    return 0;
}

extern "C" int proc_pidpath(int pid, void* buffer, uint32_t buffersize) {
    return textOf("proc_pidpath", pid, buffer, buffersize, /*cut=*/false,
                  &Processes::Process::executable);
}

extern "C" int proc_name(int pid, void* buffer, uint32_t buffersize) {
    return textOf("proc_name", pid, buffer, buffersize, /*cut=*/true,
                  &Processes::Process::processName);
}
