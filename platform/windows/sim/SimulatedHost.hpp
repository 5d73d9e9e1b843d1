#pragma once
// The simulated Windows host behind the headers in platform/windows/include:
// one per process, an area per subject (areas/), filled by the tests through
// terse builders and reset for every test (SimulatedHostGuard). Every area is
// reached the same way, host().<area>.<builder or query>.
//
// Text and bytes: WCHAR is wchar_t, so character-counted wide buffers hold
// one UTF-16 unit per wchar_t and L"..." code reads as platform code. Every
// byte-counted buffer (registry data, enumerated values, event records,
// certificates, security buffers) holds exactly the platform's bytes:
// UTF-16LE for wide text, the ANSI code page (1252) for narrow text. Readers
// decode those bytes; they never cast them to WCHAR.

#include <psapi.h>
#include <sspi.h>
#include <wbemidl.h>
#include <wincrypt.h>
#include <windows.h>

#include <boost/property_tree/ptree_fwd.hpp>
#include <string>
#include <vector>

#include "Text.hpp"
#include "areas/Accounts.hpp"
#include "areas/CRuntime.hpp"
#include "areas/CallLog.hpp"
#include "areas/Crypto.hpp"
#include "areas/Environment.hpp"
#include "areas/Errors.hpp"
#include "areas/EventLogs.hpp"
#include "areas/Faults.hpp"
#include "areas/Files.hpp"
#include "areas/Messages.hpp"
#include "areas/Modules.hpp"
#include "areas/ProcessTable.hpp"
#include "areas/Processes.hpp"
#include "areas/Registry.hpp"
#include "areas/Resources.hpp"
#include "areas/Sspi.hpp"
#include "areas/Trust.hpp"
#include "areas/Wmi.hpp"
#include "areas/Wow64.hpp"

namespace zelvor {
namespace platform {
namespace sim {

class Host {
public:
    CallLog log;
    Faults faults;
    Resources resources;
    Errors errors;
    Files files;
    Registry registry;
    Processes processes;
    ProcessTable processTable;
    Modules modules;
    Wow64 wow64;
    Crypto crypto;
    CRuntime crt;
    Sspi sspi;
    Trust trust;
    EventLogs eventLogs;
    Messages messages{modules};
    Accounts accounts;
    Environment environment;
    Wmi wmi;

    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Ends every process started, removes the sandbox a test made and
    // empties every area.
    void reset();

    // What the tests described, one section per area; loading resets first
    // (all but a sandbox this host made that the description names).
    void save(boost::property_tree::ptree& description);
    void load(const boost::property_tree::ptree& description);

    // Each simulated call starts here: logged, the host changed as planted,
    // then what the planted rules make of it (areas/Faults.hpp).
    Entered enter(const std::string& name, const std::vector<std::string>& args);

    static std::string hex(const void* value);

private:
    friend Host& host();
    Host();
    // In the order they are reset: processes end before their handles go,
    // the sandbox goes last.
    std::vector<Area*> areas();
};

Host& host();

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
