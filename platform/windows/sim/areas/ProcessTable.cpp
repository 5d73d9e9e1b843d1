/*
 * Keeps a table of described processes plus one entry for the running program, and answers queries
 * about ids, modules, privileges and WMI rows from it. Builder calls and load fill the same
 * description, and save writes back what differs from the defaults. Queries go through find, which
 * gives the running program's own id to the current entry before it looks in the map. The run-time
 * state, listing counts and privilege adjustments by pid, is laid over the description at query
 * time and does not alter it, so it is not saved. Reset clears both parts and names the current
 * process again.
 */
#include "ProcessTable.hpp"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <cctype>
#include <stdexcept>

#include "Modules.hpp"
#include "Text.hpp"

namespace zelvor {
namespace platform {
namespace sim {

namespace {

// The system's well-known privileges, from id 2 up.
const char* const kPrivileges[] = {
    "SeCreateTokenPrivilege",
    "SeAssignPrimaryTokenPrivilege",
    "SeLockMemoryPrivilege",
    "SeIncreaseQuotaPrivilege",
    "SeMachineAccountPrivilege",
    "SeTcbPrivilege",
    "SeSecurityPrivilege",
    "SeTakeOwnershipPrivilege",
    "SeLoadDriverPrivilege",
    "SeSystemProfilePrivilege",
    "SeSystemtimePrivilege",
    "SeProfileSingleProcessPrivilege",
    "SeIncreaseBasePriorityPrivilege",
    "SeCreatePagefilePrivilege",
    "SeCreatePermanentPrivilege",
    "SeBackupPrivilege",
    "SeRestorePrivilege",
    "SeShutdownPrivilege",
    "SeDebugPrivilege",
    "SeAuditPrivilege",
    "SeSystemEnvironmentPrivilege",
    "SeChangeNotifyPrivilege",
    "SeRemoteShutdownPrivilege",
    "SeUndockPrivilege",
    "SeSyncAgentPrivilege",
    "SeEnableDelegationPrivilege",
    "SeManageVolumePrivilege",
    "SeImpersonatePrivilege",
    "SeCreateGlobalPrivilege",
    "SeTrustedCredManAccessPrivilege",
    "SeRelabelPrivilege",
    "SeIncreaseWorkingSetPrivilege",
    "SeTimeZonePrivilege",
    "SeCreateSymbolicLinkPrivilege",
    "SeDelegateSessionUserImpersonatePrivilege",
};
// An id is this base plus the position in kPrivileges, so the order of that table is part of the
// contract. SeDebugPrivilege stands at index 18 and has id 20.
const DWORD kFirstPrivilegeId = 2;

// Asked anew at each use, so a forked child sees its own id as the current process.
DWORD ownPid() {
    return static_cast<DWORD>(::getpid());
}

// Fills a process through its builder methods, so a description meets the same checks as test
// code: an image without a full path or an unknown privilege throws. Absent text keys leave the
// field as it was, while absent numbers and flags set it to 0 or false.
void loadProcess(ProcessTable::Process& p, const boost::property_tree::ptree& in) {
    p.parent(in.get<DWORD>("parent", 0));
    // Without a name the current process keeps the one reset gave it.
    if (const auto name = in.get_optional<std::string>("name")) {
        p.name(*name);
    }
    if (const auto image = in.get_optional<std::string>("image")) {
        p.image(*image);
    }
    if (const auto device = in.get_optional<std::string>("devicePath")) {
        p.devicePath(*device);
    }
    if (const auto line = in.get_optional<std::string>("commandLine")) {
        p.commandLine(*line);
    }
    if (const auto modules = in.get_child_optional("modules")) {
        // List items are told apart by position alone; their keys are not read. An item without a
        // path throws.
        for (const auto& entry : *modules) {
            p.moduleAfterListings(entry.second.get<std::string>("path"),
                                  entry.second.get<unsigned int>("afterListings", 0));
        }
    }
    if (const auto privileges = in.get_child_optional("privileges")) {
        for (const auto& entry : *privileges) {
            p.privilege(entry.second.get<std::string>("name"),
                        entry.second.get<bool>("enabled", false));
        }
    }
    p.accessDenied(in.get<bool>("accessDenied", false));
    p.wow64(in.get<bool>("wow64", false));
    p.times(in.get<ULONGLONG>("kernelTime", 0), in.get<ULONGLONG>("userTime", 0));
    p.created(in.get<ULONGLONG>("created", 0));
}

}  // namespace

ProcessTable::Process& ProcessTable::Process::parent(DWORD pid) {
    _parent = pid;
    return *this;
}

ProcessTable::Process& ProcessTable::Process::name(const std::string& name) {
    _name = name;
    return *this;
}

ProcessTable::Process& ProcessTable::Process::image(const std::string& path) {
    if (!is_full_windows_path(path)) {
        throw std::invalid_argument("an image needs a full Windows path: " + path);
    }
    _image = path;
    return *this;
}

ProcessTable::Process& ProcessTable::Process::devicePath(const std::string& path) {
    _devicePath = path;
    return *this;
}

ProcessTable::Process& ProcessTable::Process::commandLine(const std::string& text) {
    _commandLine = text;
    return *this;
}

ProcessTable::Process& ProcessTable::Process::module(const std::string& path) {
    return moduleAfterListings(path, 0);
}

// Entries are only appended, because the position in the list becomes the slot number that
// ProcessTable::modules reports. The same path given twice makes two slots.
ProcessTable::Process& ProcessTable::Process::moduleAfterListings(const std::string& path,
                                                                  unsigned int listings) {
    if (!is_full_windows_path(path)) {
        throw std::invalid_argument("a module needs a full Windows path: " + path);
    }
    _modules.push_back(ModuleEntry{path, listings});
    return *this;
}

ProcessTable::Process& ProcessTable::Process::privilege(const std::string& name, bool enabled) {
    if (!privilegeId(name)) {
        throw std::invalid_argument("not a privilege of the platform: " + name);
    }
    // The table's own spelling is stored, not the caller's, so later lookups by name, the run-time
    // adjustments among them, can compare plain strings.
    const std::string spelled = privilegeName(*privilegeId(name));
    // A privilege is held once: naming it again changes the enabled flag and keeps its place in
    // the order.
    for (Privilege& held : _privileges) {
        if (held.name == spelled) {
            held.enabled = enabled;
            return *this;
        }
    }
    _privileges.push_back(Privilege{spelled, enabled});
    return *this;
}

ProcessTable::Process& ProcessTable::Process::accessDenied(bool yes) {
    _accessDenied = yes;
    return *this;
}

ProcessTable::Process& ProcessTable::Process::wow64(bool yes) {
    _wow64 = yes;
    return *this;
}

ProcessTable::Process& ProcessTable::Process::times(ULONGLONG kernel, ULONGLONG user) {
    _kernel = kernel;
    _user = user;
    return *this;
}

ProcessTable::Process& ProcessTable::Process::created(ULONGLONG fileTime) {
    _created = fileTime;
    return *this;
}

std::string ProcessTable::Process::nameOrImageName() const {
    return _name.empty() ? windows_file_name(_image) : _name;
}

// A device path that was given wins, even when there is no image to derive one from.
std::string ProcessTable::Process::deviceImagePath() const {
    if (!_devicePath.empty() || _image.empty()) {
        return _devicePath;
    }
    if (_image[1] != ':') {
        return _image;  // a network path keeps its form
    }
    // The letter is put in upper case first, so "d:\apps\a.exe" gives 'D' - 'B' = 2 and the result
    // \Device\HarddiskVolume2\apps\a.exe. The substring from index 2 keeps the backslash after the
    // colon.
    const int volume = std::toupper(static_cast<unsigned char>(_image[0])) - 'B';
    return "\\Device\\HarddiskVolume" + std::to_string(volume) + _image.substr(2);
}

ProcessTable::ProcessTable() {
    reset();
}

ProcessTable::Process& ProcessTable::process(DWORD pid) {
    return _processes[pid];
}

ProcessTable::Process& ProcessTable::current() {
    return _current;
}

// The map already yields its keys in ascending order, so only this process's id may need a place.
// With 100 and 900 described and 500 as the own id, the result is 100, 500, 900.
std::vector<DWORD> ProcessTable::pids() const {
    std::vector<DWORD> out;
    for (const auto& entry : _processes) {
        out.push_back(entry.first);
    }
    // When a fictional process uses the own id, the id is already in the list and must not appear
    // twice.
    if (_processes.count(ownPid()) == 0) {
        out.insert(std::upper_bound(out.begin(), out.end(), ownPid()), ownPid());
    }
    return out;
}

const ProcessTable::Process* ProcessTable::find(DWORD pid) const {
    // This test comes before the map lookup, which is what hides a fictional process under the
    // same id.
    if (pid == ownPid()) {
        return &_current;
    }
    const auto it = _processes.find(pid);
    return it == _processes.end() ? nullptr : &it->second;
}

// Works out the list anew from the listing count, which it reads but does not advance. An unknown
// pid gives an empty list.
std::vector<ProcessTable::ModuleSlot> ProcessTable::modules(DWORD pid) const {
    std::vector<ModuleSlot> out;
    const Process* p = find(pid);
    if (p == nullptr) {
        return out;
    }
    // Slot 0 is reserved for the image; without one the list starts at slot 1 or later.
    if (!p->_image.empty()) {
        out.push_back(ModuleSlot{0, p->_image});
    }
    const auto counted = state.listings.find(pid);
    const unsigned int listings = counted == state.listings.end() ? 0 : counted->second;
    for (size_t i = 0; i < p->_modules.size(); ++i) {
        if (p->_modules[i].afterListings <= listings) {
            // The slot comes from the described position, not from the output size, so it stays
            // the same while other modules appear. With thresholds 0, 2, 0 and one listing so far,
            // the slots are 1 and 3; after the second listing, slot 2 appears between them.
            out.push_back(ModuleSlot{static_cast<unsigned int>(i + 1), p->_modules[i].path});
        }
    }
    return out;
}

std::vector<ProcessTable::HeldPrivilege> ProcessTable::privileges(DWORD pid) const {
    std::vector<HeldPrivilege> out;
    const Process* p = find(pid);
    if (p == nullptr) {
        return out;
    }
    // An adjustment overrides the described flag only for a privilege the process holds; an
    // adjusted name that is not in the description adds no row.
    const auto adjusted = state.adjusted.find(pid);
    for (const Process::Privilege& held : p->_privileges) {
        bool enabled = held.enabled;
        if (adjusted != state.adjusted.end()) {
            const auto it = adjusted->second.find(held.name);
            if (it != adjusted->second.end()) {
                enabled = it->second;
            }
        }
        out.push_back(HeldPrivilege{held.name, enabled, held.enabled});
    }
    return out;
}

// The name must be spelled as in kPrivileges, since nothing is folded here. A privilege not held
// and an unknown pid both give false.
bool ProcessTable::privilegeEnabled(DWORD pid, const std::string& name) const {
    for (const HeldPrivilege& held : privileges(pid)) {
        if (held.name == name) {
            return held.enabled;
        }
    }
    return false;
}

boost::optional<DWORD> ProcessTable::privilegeId(const std::string& name) {
    // Both sides are folded before they are compared, so a caller's spelling need not match the
    // table's.
    const std::wstring folded = fold(widen(name));
    for (DWORD i = 0; i < sizeof kPrivileges / sizeof kPrivileges[0]; ++i) {
        if (fold(widen(kPrivileges[i])) == folded) {
            return kFirstPrivilegeId + i;
        }
    }
    return boost::none;
}

std::string ProcessTable::privilegeName(DWORD id) {
    const DWORD count = sizeof kPrivileges / sizeof kPrivileges[0];
    // The lower bound is tested first because the subtraction is unsigned: id 0 or 1 would wrap to
    // a huge index.
    return id >= kFirstPrivilegeId && id - kFirstPrivilegeId < count
               ? kPrivileges[id - kFirstPrivilegeId]
               : "";
}

std::vector<ProcessTable::Win32ProcessRow> ProcessTable::win32Processes() const {
    std::vector<Win32ProcessRow> rows;
    for (const DWORD pid : pids()) {
        // The dereference relies on pids() returning only ids that find knows: the keys of the map
        // and this process's own.
        const Process& p = *find(pid);
        Win32ProcessRow row{pid,       p._parent, p.nameOrImageName(), boost::none, p._commandLine,
                            p._kernel, p._user};
        if (!p._image.empty()) {
            row.ExecutablePath = p._image;
        }
        rows.push_back(row);
    }
    return rows;
}

void ProcessTable::reset() {
    _processes.clear();
    _current = Process();
    // The C library's short name of the running program, without its directory; save compares
    // against this default.
    _current.name(program_invocation_short_name);
    state = State();
}

// Writes only what differs from an empty process, leaving loadProcess to supply the defaults. An
// untouched process therefore gives an empty tree.
boost::property_tree::ptree ProcessTable::describe(const Process& p, bool withName) {
    boost::property_tree::ptree out;
    if (p._parent != 0) {
        out.put("parent", p._parent);
    }
    if (withName && !p._name.empty()) {
        out.put("name", p._name);
    }
    if (!p._image.empty()) {
        out.put("image", p._image);
    }
    if (!p._devicePath.empty()) {
        out.put("devicePath", p._devicePath);
    }
    // Tests for presence, not for text, so a command line described as empty stays distinct from
    // none.
    if (p._commandLine) {
        out.put("commandLine", *p._commandLine);
    }
    boost::property_tree::ptree modules;
    for (const Process::ModuleEntry& m : p._modules) {
        boost::property_tree::ptree entry;
        entry.put("path", m.path);
        if (m.afterListings != 0) {
            entry.put("afterListings", m.afterListings);
        }
        // Children with an empty key are how a property tree represents list items.
        modules.push_back(std::make_pair("", entry));
    }
    if (!modules.empty()) {
        out.add_child("modules", modules);
    }
    boost::property_tree::ptree privileges;
    for (const Process::Privilege& held : p._privileges) {
        boost::property_tree::ptree entry;
        entry.put("name", held.name);
        entry.put("enabled", held.enabled);
        privileges.push_back(std::make_pair("", entry));
    }
    if (!privileges.empty()) {
        out.add_child("privileges", privileges);
    }
    if (p._accessDenied) {
        out.put("accessDenied", true);
    }
    if (p._wow64) {
        out.put("wow64", true);
    }
    // The two times travel as a pair: if either is set, both are written.
    if (p._kernel != 0 || p._user != 0) {
        out.put("kernelTime", p._kernel);
        out.put("userTime", p._user);
    }
    if (p._created != 0) {
        out.put("created", p._created);
    }
    return out;
}

void ProcessTable::save(boost::property_tree::ptree& out) const {
    // Each program that loads the description calls its current process
    // after its own program file, unless the description names it.
    const ProcessTable fresh;
    // The name is left out when it equals that of a newly made table, so another program loading
    // the description keeps its own name.
    const boost::property_tree::ptree current =
        describe(_current, _current._name != fresh._current._name);
    if (!current.empty()) {
        out.add_child("current", current);
    }
    boost::property_tree::ptree processes;
    for (const auto& entry : _processes) {
        boost::property_tree::ptree process = describe(entry.second, true);
        // The pid is the map key and not part of the process, so describe cannot write it.
        process.put("pid", entry.first);
        processes.push_back(std::make_pair("", process));
    }
    if (!processes.empty()) {
        out.add_child("processes", processes);
    }
}

// Lays the description over what is there and clears nothing: modules are appended to those a
// process already has. A listed process without a pid throws.
void ProcessTable::load(const boost::property_tree::ptree& in) {
    if (const auto current = in.get_child_optional("current")) {
        loadProcess(_current, *current);
    }
    if (const auto processes = in.get_child_optional("processes")) {
        for (const auto& entry : *processes) {
            loadProcess(process(entry.second.get<DWORD>("pid")), entry.second);
        }
    }
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
