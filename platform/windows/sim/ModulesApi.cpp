// Loading modules of the simulated host, looking up their exports, and the
// table of the layer's functions that modules export.
#include <boost/optional.hpp>
#include <cstring>

#include "SimInternal.hpp"

using namespace zelvor::platform::sim;

namespace {

// Modules of this process loaded at run time take values of their own, apart
// from those of the modules it was described with.
const ULONG_PTR kLoadedBase = 0x10000000000 + 0x10000000;

// Any one of these flags makes a load return a data file handle in place of a module of the
// process.
const DWORD kAsDataFile =
    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;
// Any of these beside LOAD_LIBRARY_SEARCH_SYSTEM32 lets the search leave the system directory, so
// such a load is not counted as system-only.
const DWORD kSearchBeyondSystem = LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                  LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_USER_DIRS;

DWORD currentPid() {
    return GetCurrentProcessId();
}

// A file name without an extension names a ".dll"; a final dot says the
// name has none.
std::string withExtension(const std::string& name) {
    if (!name.empty() && name.back() == '.') {
        return name.substr(0, name.size() - 1);
    }
    // The dot is looked for in the file name alone, so one in a directory's name does not stop
    // ".dll" from being added.
    return windows_file_name(name).find('.') == std::string::npos ? name + ".dll" : name;
}

// The module of this process a name names: a full path, or a file name.
boost::optional<ProcessModule> loadedModule(const std::string& name) {
    // A full path must match the whole path, while a bare name matches the file name of a module
    // from any directory. The first match in the order of modules_of wins.
    const bool full = is_full_windows_path(name);
    for (const ProcessModule& m : modules_of(currentPid())) {
        const std::string compared = full ? m.path : windows_file_name(m.path);
        if (folded_path(compared) == folded_path(name)) {
            // A copy is returned because the list is a temporary that ends with this loop; a
            // pointer into it would dangle.
            return m;
        }
    }
    return boost::none;
}

// The full path a load finds; "" when no module is there.
std::string resolve(const std::string& name, Modules::NamedBy namedBy) {
    const Modules& modules = host().modules;
    // A full path is looked up directly, with no search and no regard to what is loaded. The
    // answer is the path as the module holds it, which may differ in case from the name asked for.
    if (namedBy == Modules::NamedBy::FullPath) {
        const Modules::Module* m = modules.find(name);
        return m ? m->path() : "";
    }
    std::vector<std::string> directories;
    if (namedBy == Modules::NamedBy::BareName) {
        // A module already in the process answers for its bare name before any directory is tried.
        // The system-only search skips this step, so a copy loaded from elsewhere cannot take the
        // place of the system's.
        if (name.find('\\') == std::string::npos) {
            if (const auto m = loadedModule(name)) {
                return m->path;
            }
        }
        // A process without an image path has no program directory to search.
        const std::string& image = host().processTable.current().imagePath();
        if (!image.empty()) {
            directories.push_back(windows_directory_of(image));
        }
    }
    // The order of this list decides which copy wins: the program's directory, then the system's,
    // then the Windows directory. A system-only search has just the middle one.
    directories.push_back(Modules::systemDirectory);
    if (namedBy == Modules::NamedBy::BareName) {
        directories.push_back(Modules::windowsDirectory);
    }
    for (const std::string& directory : directories) {
        if (const Modules::Module* m = modules.find(directory + "\\" + name)) {
            return m->path();
        }
    }
    return "";
}

// A handle is never planted: what a load returns is always the ledger's.
HMODULE load(const std::string& call, const std::string& name, HANDLE file, DWORD flags) {
    const Entered entered = host().enter(call, {name, Host::hex(file), std::to_string(flags)});
    // A call stopped here, or refused by the parameter check below, adds nothing to the record of
    // loads.
    if (entered.stops()) {
        return entered.fail(static_cast<HMODULE>(nullptr));
    }
    // A null name arrives here as an empty one, so both fail with the same error.
    if (name.empty() || file != nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, static_cast<HMODULE>(nullptr));
    }
    const std::string asked = withExtension(name);
    Modules::NamedBy namedBy = Modules::NamedBy::BareName;
    if (is_full_windows_path(asked)) {
        namedBy = Modules::NamedBy::FullPath;
    } else if ((flags & LOAD_LIBRARY_SEARCH_SYSTEM32) && !(flags & kSearchBeyondSystem) &&
               asked.find('\\') == std::string::npos) {
        namedBy = Modules::NamedBy::SystemDirectoryOnly;
    }
    const bool asData = (flags & kAsDataFile) != 0;
    const std::string path = resolve(asked, namedBy);
    // Recorded before the result is checked, so a failed load is listed too, with an empty path.
    // The name is the caller's own, without the added extension.
    host().modules.state.loads.push_back(Modules::Load{call, name, namedBy, asData, path});
    if (path.empty()) {
        return failWith(ERROR_MOD_NOT_FOUND, static_cast<HMODULE>(nullptr));
    }

    Resources& resources = host().resources;
    if (asData) {
        // Each load as data is a handle of its own, never a module of the process.
        auto dataFile = std::make_shared<DataFileModule>();
        dataFile->path = path;
        // The object passed along holds the path, which is how module_path can answer for a handle
        // that modules_of does not list.
        return handle_of<HMODULE>(
            resources.open(HandleKind::Module, path + " (as a data file)", dataFile));
    }
    ULONG_PTR value = 0;
    // A second load of the same image takes the value of the first. A new image gets the next
    // value, 0x10000 further on, and the counter does not go back when a module is freed.
    if (const auto loaded = loadedModule(path)) {
        value = loaded->value;
    } else {
        Modules::State& state = host().modules.state;
        value = kLoadedBase + 0x10000 * static_cast<ULONG_PTR>(state.nextLoaded++);
        state.loaded.push_back(Modules::Loaded{value, path});
    }
    // Being listed in the process and having a ledger entry are separate things: a module the
    // process was described with can be listed before it has an entry. The first load then opens
    // one at the module's fixed value, and later loads add references.
    if (resources.find(value, HandleKind::Module) != nullptr) {
        resources.reference(value);
    } else {
        resources.openAt(value, HandleKind::Module, path);
    }
    return handle_of<HMODULE>(value);
}

}  // namespace

namespace zelvor {
namespace platform {
namespace sim {

const std::vector<BuiltinExport>& builtin_exports() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. Each row ties a module's full path and an export name to the function that
    // answers for it.
    static const std::vector<BuiltinExport> exports = {
        {"C:\\Windows\\System32\\kernel32.dll", "IsWow64Process",
         as_farproc(&kernel32::IsWow64Process)},
        {"C:\\Windows\\System32\\kernel32.dll", "Wow64DisableWow64FsRedirection",
         as_farproc(&kernel32::Wow64DisableWow64FsRedirection)},
        {"C:\\Windows\\System32\\kernel32.dll", "Wow64RevertWow64FsRedirection",
         as_farproc(&kernel32::Wow64RevertWow64FsRedirection)},
        {"C:\\Windows\\System32\\security.dll", "InitSecurityInterfaceW",
         as_farproc(&security::InitSecurityInterfaceW)},
        {"C:\\Windows\\System32\\wintrust.dll", "CryptCATAdminCalcHashFromFileHandle",
         as_farproc(&wintrust::CryptCATAdminCalcHashFromFileHandle)},
        {"C:\\Windows\\System32\\wintrust.dll", "CryptCATAdminAcquireContext",
         as_farproc(&wintrust::CryptCATAdminAcquireContext)},
        {"C:\\Windows\\System32\\wintrust.dll", "CryptCATAdminReleaseContext",
         as_farproc(&wintrust::CryptCATAdminReleaseContext)},
        {"C:\\Windows\\System32\\wintrust.dll", "CryptCATAdminEnumCatalogFromHash",
         as_farproc(&wintrust::CryptCATAdminEnumCatalogFromHash)},
        {"C:\\Windows\\System32\\wintrust.dll", "CryptCATAdminReleaseCatalogContext",
         as_farproc(&wintrust::CryptCATAdminReleaseCatalogContext)},
        {"C:\\Windows\\System32\\wintrust.dll", "CryptCATCatalogInfoFromContext",
         as_farproc(&wintrust::CryptCATCatalogInfoFromContext)},
        {"C:\\Windows\\System32\\wintrust.dll", "WinVerifyTrust",
         as_farproc(&wintrust::WinVerifyTrust)},
    };
    return exports;
}

std::vector<ProcessModule> modules_of(DWORD pid) {
    std::vector<ProcessModule> out;
    for (const ProcessTable::ModuleSlot& m : host().processTable.modules(pid)) {
        out.push_back(ProcessModule{module_value(m.slot), m.path});
    }
    // Run-time loads are kept for the current process alone, so other processes show just the
    // modules they were described with. Those come first in the list, which puts the program's own
    // modules ahead of loaded ones.
    if (pid == GetCurrentProcessId()) {
        for (const Modules::Loaded& loaded : host().modules.state.loaded) {
            out.push_back(ProcessModule{loaded.value, loaded.path});
        }
    }
    return out;
}

std::string module_path(ULONG_PTR value) {
    // Data files are asked for first because the list searched below does not hold them. A value
    // that neither knows gives an empty path.
    if (const auto dataFile = host().resources.object<DataFileModule>(value, HandleKind::Module)) {
        return dataFile->path;
    }
    for (const ProcessModule& m : modules_of(currentPid())) {
        if (m.value == value) {
            return m.path;
        }
    }
    return "";
}

// Slot 0 gives 0x10000000000 and slot 3 gives 0x10000030000. Run-time values start 0x10000000
// higher, so the two ranges stay apart as long as slots are below 4096.
ULONG_PTR module_value(unsigned int slot) {
    // Far from every address the heap or the mappings of this machine use,
    // so a module value never names a block of local memory.
    return 0x10000000000 + 0x10000 * static_cast<ULONG_PTR>(slot);
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    return load("LoadLibraryW", lpLibFileName ? narrow(lpLibFileName) : "", nullptr, 0);
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    return load("LoadLibraryExW", lpLibFileName ? narrow(lpLibFileName) : "", hFile, dwFlags);
}

HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    // The name is widened from the ANSI code page first, so all three load functions hand over
    // text in the same encoding.
    return load("LoadLibraryExA", lpLibFileName ? narrow(from_ansi(lpLibFileName)) : "", hFile,
                dwFlags);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    const std::string name = lpModuleName ? narrow(lpModuleName) : "";
    const Entered call = host().enter("GetModuleHandleW", {name});
    if (call.stops()) {
        return call.fail(static_cast<HMODULE>(nullptr));
    }
    // The pointer is tested, not the name, since only null means the program itself, which is slot
    // 0. An empty string goes on to the lookup.
    if (lpModuleName == nullptr) {
        return handle_of<HMODULE>(module_value(0));
    }
    // No reference is added, so the caller must not free this handle on its account.
    const auto m = loadedModule(withExtension(name));
    return m ? handle_of<HMODULE>(m->value)
             : failWith(ERROR_MOD_NOT_FOUND, static_cast<HMODULE>(nullptr));
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    const ULONG_PTR value = value_of(hLibModule);
    const BOOL released = release_call("FreeLibrary", value, {Host::hex(hLibModule)});
    // This check has to follow the release, because the entry disappears only with its last
    // reference. While references remain, the module stays listed.
    if (host().resources.find(value) == nullptr) {
        // The last reference: a module loaded at run time leaves the process.
        auto& loaded = host().modules.state.loaded;
        for (auto it = loaded.begin(); it != loaded.end(); ++it) {
            if (it->value == value) {
                loaded.erase(it);
                // Erasing makes the iterator invalid, so the loop must end here. Modules the
                // process was described with are not in this list and stay in the process.
                break;
            }
        }
    }
    return released;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    // A value below 0x10000 is an ordinal, not a name.
    const bool byOrdinal = value_of(lpProcName) < 0x10000;
    // The string is built from the pointer only when it is a name; an ordinal such as 5 is no
    // readable address and is logged as "#5".
    const std::string name =
        byOrdinal ? "#" + std::to_string(value_of(lpProcName)) : std::string(lpProcName);
    // A planted value is never returned: the caller would call it.
    const Entered call = host().enter("GetProcAddress", {Host::hex(hModule), name});
    if (call.stops()) {
        return call.fail(static_cast<FARPROC>(nullptr));
    }
    // A module loaded as a data file is no module of the process.
    const std::vector<ProcessModule> modules = modules_of(currentPid());
    const ProcessModule* loaded = nullptr;
    for (const ProcessModule& m : modules) {
        if (m.value == value_of(hModule)) {
            loaded = &m;
        }
    }
    if (loaded == nullptr) {
        return failWith(ERROR_INVALID_HANDLE, static_cast<FARPROC>(nullptr));
    }
    const Modules::Module* module = host().modules.find(loaded->path);
    // Ordinals are not looked up, so they fail as a missing export does. The same error covers a
    // loaded path for which the host has no module.
    const FARPROC function = module && !byOrdinal ? module->find(name) : nullptr;
    return function ? function : failWith(ERROR_PROC_NOT_FOUND, static_cast<FARPROC>(nullptr));
}

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    const Entered call = host().enter("GetSystemDirectoryW", {std::to_string(uSize)});
    if (call.stops()) {
        return call.fail(0u);
    }
    const std::wstring directory = widen(Modules::systemDirectory);
    // The directory has 19 characters, so a size of 19 is still too small for the terminator. The
    // buffer is then left alone and 20 returned; on success the result is 19, without the
    // terminator.
    if (uSize <= directory.size()) {
        return call.result(static_cast<UINT>(directory.size() + 1));
    }
    std::memcpy(lpBuffer, directory.c_str(), (directory.size() + 1) * sizeof(WCHAR));
    return call.result(static_cast<UINT>(directory.size()));
}
