// Fuzzes the stat parser: any bytes as one process's stat file. A text is
// either refused (no record; the bare record has every field empty) or read
// with the name found between its first "(" and its last ")".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Logging.hpp"
#include "ProcPids.hpp"

using zelvor::common::ProcPids;
using zelvor::common::ProcPidStat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zelvor::common::setup_logging_level(zelvor::common::LOGGING_OFF);
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::istringstream in(line);
    const ProcPidStat::Ptr parsed = ProcPids::parseStat(in);
    const ProcPidStat stat(line);
    if (!stat.valid()) {
        if (parsed || stat.pid() != 0 || stat.ppid() != 0 || stat.userTime() != 0 ||
            stat.systemTime() != 0 || !stat.name().empty()) {
            std::abort();
        }
        return 0;
    }
    if (!parsed || parsed->pid() != stat.pid() || parsed->name() != stat.name() ||
        parsed->ppid() != stat.ppid() || parsed->userTime() != stat.userTime() ||
        parsed->systemTime() != stat.systemTime()) {
        std::abort();
    }
    const size_t open = line.find('(');
    if (open == std::string::npos || line.compare(open + 1, stat.name().size(), stat.name()) != 0 ||
        line.rfind(')') != open + 1 + stat.name().size()) {
        std::abort();
    }
    return 0;
}
