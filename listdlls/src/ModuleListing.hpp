#pragma once

#include <vector>

namespace zelvor {
namespace listdlls {

// Enables the debug privilege (a failure is only a warning), fills `pids`
// with every process of the computer when it is empty, and writes each
// process's modules to standard output in the order of `pids`. A process
// that cannot be listed is a warning; failing to enumerate the processes
// throws.
void doWindowsStuff(std::vector<unsigned int>& pids);

// Enables SeDebugPrivilege in this process's token; throws
// common::WindowsLastErrorException when a call fails. A token that does
// not hold the privilege is no failure.
void escalateToDebug();

// "<pid>:<executable>", then a tab-led line per module (the executable
// first), each path in UTF-8; throws common::WindowsLastErrorException.
void printProcessModules(unsigned int pid);

}  // namespace listdlls
}  // namespace zelvor
