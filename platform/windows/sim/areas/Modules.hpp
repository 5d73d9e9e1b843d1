#pragma once
// Modules: the libraries the host offers, each at a full Windows path with
// its exports (part of the description), and the modules this process
// loaded, with how each load named its library (run-time).
//
// The standard host holds every module whose functions the layer provides
// (the table of built-in exports), in the system directory. A module needs
// no file in the sandbox tree: loading finds it here. A name without a full
// path is searched as the platform's safe search mode does: the modules
// this process has loaded, the directory of its executable, the system
// directory, the Windows directory (neither the working directory nor PATH).
// File-system redirection does not apply to loads.

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "Area.hpp"
#include "Resources.hpp"
#include "zwin/modules.h"

namespace zelvor {
namespace platform {
namespace sim {

// Function pointers of another type travel as FARPROC, as on the platform.
template <class F>
FARPROC as_farproc(F* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

// A function of the layer that a module exports. Only these travel in a
// host description: a program that loads it finds them by module file name
// and export name.
struct BuiltinExport {
    const char* module;  // full Windows path
    const char* name;
    FARPROC function;
};
const std::vector<BuiltinExport>& builtin_exports();

class Modules : public Area {
public:
    static const char* const systemDirectory;   // C:\Windows\System32
    static const char* const windowsDirectory;  // C:\Windows

    class Module {
    public:
        // An export: a function of the layer or one the test provides.
        Module& exports(const std::string& name, FARPROC function);
        template <class F>
        Module& exports(const std::string& name, F* function) {
            return exports(name, as_farproc(function));
        }
        Module& withoutExport(const std::string& name);

        const std::string& path() const { return _path; }
        // Null when the module does not export the name.
        FARPROC find(const std::string& name) const;

    private:
        friend class Modules;
        std::string _path;
        std::vector<std::pair<std::string, FARPROC>> _exports;  // in the order given
    };

    // The standard host's modules.
    Modules();

    // The module at a full Windows path, made without exports if missing.
    Module& module(const std::string& path);
    // A module of the system directory, by its file name.
    Module& system(const std::string& fileName);
    Modules& remove(const std::string& path);
    // By full path, compared without regard to case.
    const Module* find(const std::string& path) const;

    // How a load named its library: by a name the loader searched for (a
    // file name or a relative path), by a full path, or by a file name looked
    // for in the system directory alone.
    enum class NamedBy { BareName, FullPath, SystemDirectoryOnly };
    struct Load {
        std::string call;  // "LoadLibraryW", "LoadLibraryExW", "LoadLibraryExA"
        std::string name;  // as the caller gave it
        NamedBy namedBy;
        bool asDataFile;
        std::string path;  // the module it found; "" when none
    };
    const std::vector<Load>& loads() const { return state.loads; }

    // Run-time state, for the API bodies: the modules loaded into this
    // process beyond those it was described with, in load order.
    struct Loaded {
        ULONG_PTR value;
        std::string path;
    };
    struct State {
        std::vector<Load> loads;
        std::vector<Loaded> loaded;
        unsigned int nextLoaded = 0;
    };
    State state;

    const char* section() const override { return "modules"; }
    // The standard host's modules.
    void reset() override;
    // What differs from the standard host: modules added or changed, and
    // standard modules removed. An export the test provided cannot travel,
    // and saving it throws.
    void save(boost::property_tree::ptree& out) const override;
    // Throws for an export the layer does not provide.
    void load(const boost::property_tree::ptree& in) override;

private:
    std::list<Module> _modules;  // keeps the references builders hand out
};

// "bare name", "full path", "system directory only", and back (throws for
// another text).
const char* named_by_text(Modules::NamedBy namedBy);
Modules::NamedBy named_by(const std::string& text);

// Windows paths, compared and taken apart as the loader does.
bool is_full_windows_path(const std::string& path);
std::wstring folded_path(const std::string& path);
std::string windows_file_name(const std::string& path);
std::string windows_directory_of(const std::string& path);

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
