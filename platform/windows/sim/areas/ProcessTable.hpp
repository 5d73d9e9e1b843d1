#pragma once
// The processes of the computer as the process status, token, WOW64 and WMI
// calls see them: fictional processes a test describes and this process
// among them (part of the description), with the privileges each token has
// enabled since and how often each process's modules were listed
// (run-time). This process is described as a role, whatever its id: every
// program that loads the description is "the current process" of it.
// Processes the host started (Processes) are opened as they are and read
// as processes with nothing described; they are not listed.

#include <boost/optional.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Area.hpp"
#include "Resources.hpp"
#include "zwin/base.h"

namespace zelvor {
namespace platform {
namespace sim {

class ProcessTable : public Area {
public:
    class Process {
    public:
        Process& parent(DWORD pid);
        Process& name(const std::string& name);
        // The executable's full Windows path: the first module, the
        // ExecutablePath of Win32_Process, the name unless one is given.
        Process& image(const std::string& path);
        // The image path in the system's device form, as
        // GetProcessImageFileNameW gives it; made from the drive letter
        // unless given (C: is \Device\HarddiskVolume1, D: 2 ...).
        Process& devicePath(const std::string& path);
        Process& commandLine(const std::string& text);
        // A module loaded from the start, after the image.
        Process& module(const std::string& path);
        // A module the process loads once its modules have been listed that
        // many times (EnumProcessModules calls, size queries included).
        Process& moduleAfterListings(const std::string& path, unsigned int listings = 1);
        // A privilege the token holds, by its platform name; throws for a
        // name the platform does not know.
        Process& privilege(const std::string& name, bool enabled = false);
        // A process of another account: OpenProcess refuses it unless this
        // process has SeDebugPrivilege enabled.
        Process& accessDenied(bool yes = true);
        Process& wow64(bool yes = true);
        // Kernel and user time in 100-nanosecond units.
        Process& times(ULONGLONG kernel, ULONGLONG user);
        // A FILETIME value: 100-nanosecond units since 1601 (UTC).
        Process& created(ULONGLONG fileTime);

        DWORD parentId() const { return _parent; }
        const std::string& imagePath() const { return _image; }
        std::string nameOrImageName() const;
        std::string deviceImagePath() const;  // "" without an image
        const boost::optional<std::string>& commandLineText() const { return _commandLine; }
        bool isAccessDenied() const { return _accessDenied; }
        bool isWow64() const { return _wow64; }
        ULONGLONG kernelTime() const { return _kernel; }
        ULONGLONG userTime() const { return _user; }
        ULONGLONG creationTime() const { return _created; }

    private:
        friend class ProcessTable;
        struct ModuleEntry {
            std::string path;
            unsigned int afterListings;  // 0: loaded from the start
        };
        struct Privilege {
            std::string name;
            bool enabled;
        };
        DWORD _parent = 0;
        std::string _name;
        std::string _image;
        std::string _devicePath;
        boost::optional<std::string> _commandLine;
        std::vector<ModuleEntry> _modules;
        std::vector<Privilege> _privileges;
        bool _accessDenied = false;
        bool _wow64 = false;
        ULONGLONG _kernel = 0;
        ULONGLONG _user = 0;
        ULONGLONG _created = 0;
    };

    ProcessTable();

    // A fictional process, made if missing. An id equal to this process's
    // own is hidden by it; ids above 4194304 never meet one of this machine.
    Process& process(DWORD pid);
    // This process; named after its program file unless described.
    Process& current();

    // Every listed id, this process's included, in ascending order.
    std::vector<DWORD> pids() const;
    // What a pid is described as; null for a pid nobody described.
    const Process* find(DWORD pid) const;

    // The modules of a process now, in load order: its image (slot 0), then
    // each module described, from slot 1 in the order described, once its
    // listings so far have brought it.
    struct ModuleSlot {
        unsigned int slot;
        std::string path;
    };
    std::vector<ModuleSlot> modules(DWORD pid) const;

    // The privileges a process's token holds now, in the order described.
    struct HeldPrivilege {
        std::string name;
        bool enabled;
        bool enabledByDefault;  // as described
    };
    std::vector<HeldPrivilege> privileges(DWORD pid) const;
    bool privilegeEnabled(DWORD pid, const std::string& name) const;

    // The platform's locally unique ids of the privileges: the well-known
    // values of the system; none for a name it does not know.
    static boost::optional<DWORD> privilegeId(const std::string& name);
    static std::string privilegeName(DWORD id);  // "" for none

    // One row of WMI's Win32_Process, in the platform's property names;
    // texts in UTF-8.
    struct Win32ProcessRow {
        DWORD ProcessId;
        DWORD ParentProcessId;
        std::string Name;
        boost::optional<std::string> ExecutablePath;  // none without an image
        boost::optional<std::string> CommandLine;
        ULONGLONG KernelModeTime;
        ULONGLONG UserModeTime;
    };
    // A row per listed process, in the order of pids().
    std::vector<Win32ProcessRow> win32Processes() const;

    // Run-time state, for the API bodies.
    struct State {
        std::map<DWORD, unsigned int> listings;  // EnumProcessModules calls, by pid
        // Privileges whose state a token adjustment changed: by pid and name.
        std::map<DWORD, std::map<std::string, bool>> adjusted;
    };
    State state;

    const char* section() const override { return "processTable"; }
    void reset() override;
    void save(boost::property_tree::ptree& out) const override;
    void load(const boost::property_tree::ptree& in) override;

private:
    static boost::property_tree::ptree describe(const Process& p, bool withName);

    std::map<DWORD, Process> _processes;
    Process _current;
};

// A token handle: the process whose token it is, and the access it was
// opened with.
struct TokenObject : Resources::Object {
    DWORD pid = 0;
    DWORD access = 0;
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
