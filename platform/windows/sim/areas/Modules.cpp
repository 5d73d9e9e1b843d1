/*
 * Keeps the modules a simulated host has and the functions they export, starting from the set the
 * layer itself provides. Paths are compared folded, so one module answers to its path in whatever
 * case. A saved description holds just the differences from the standard set: modules added or
 * altered, and standard ones taken away. Functions travel by name and are looked up again among
 * the built-in exports on loading, so a host should be in its reset state before a description is
 * applied.
 */
#include "Modules.hpp"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <cctype>
#include <stdexcept>

#include "Text.hpp"

namespace zelvor {
namespace platform {
namespace sim {

namespace {

// The layer's function a module of that file name exports under the name;
// null when there is none.
FARPROC builtin(const std::string& modulePath, const std::string& name) {
    // Compares file names without directories or case, so a copy of a built-in module in another
    // directory finds the same functions. The export name itself must match exactly.
    const std::wstring file = fold(widen(windows_file_name(modulePath)));
    for (const BuiltinExport& e : builtin_exports()) {
        if (e.name == name && fold(widen(windows_file_name(e.module))) == file) {
            return e.function;
        }
    }
    return nullptr;
}

}  // namespace

bool is_full_windows_path(const std::string& path) {
    // Accepts a drive letter with colon and backslash, as in "C:\a.dll", or a path that begins
    // with two backslashes. "C:a.dll" and "C:/a.dll" are refused.
    return (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
            path[1] == ':' && path[2] == '\\') ||
           path.compare(0, 2, "\\\\") == 0;
}

std::wstring folded_path(const std::string& path) {
    return fold(widen(path));
}

std::string windows_file_name(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string windows_directory_of(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    // The separator is dropped too: "C:\a\b.dll" gives "C:\a", and "C:\b.dll" gives "C:". A bare
    // name has no directory and gives an empty text.
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

const char* named_by_text(Modules::NamedBy namedBy) {
    switch (namedBy) {
        case Modules::NamedBy::BareName:
            return "bare name";
        case Modules::NamedBy::FullPath:
            return "full path";
        case Modules::NamedBy::SystemDirectoryOnly:
            return "system directory only";
    }
    return "";
}

Modules::NamedBy named_by(const std::string& text) {
    // Searches the words of named_by_text instead of repeating them, so the two directions cannot
    // drift apart. A new way of naming has to be added to this list as well as to the switch.
    for (const Modules::NamedBy namedBy : {Modules::NamedBy::BareName, Modules::NamedBy::FullPath,
                                           Modules::NamedBy::SystemDirectoryOnly}) {
        if (text == named_by_text(namedBy)) {
            return namedBy;
        }
    }
    throw std::invalid_argument("not a way of naming a library: " + text);
}

const char* const Modules::systemDirectory = "C:\\Windows\\System32";
const char* const Modules::windowsDirectory = "C:\\Windows";

Modules::Module& Modules::Module::exports(const std::string& name, FARPROC function) {
    // Removing the old entry first keeps names unique, so find has one answer. A replaced export
    // moves to the end of the list, which save notices when it compares lists.
    withoutExport(name);
    _exports.emplace_back(name, function);
    return *this;
}

Modules::Module& Modules::Module::withoutExport(const std::string& name) {
    _exports.erase(
        std::remove_if(_exports.begin(), _exports.end(),
                       [&](const std::pair<std::string, FARPROC>& e) { return e.first == name; }),
        _exports.end());
    return *this;
}

FARPROC Modules::Module::find(const std::string& name) const {
    for (const auto& e : _exports) {
        if (e.first == name) {
            return e.second;
        }
    }
    return nullptr;
}

Modules::Modules() {
    reset();
}

Modules::Module& Modules::module(const std::string& path) {
    // Checked before the search, so a bare file name throws even when a module with that file name
    // exists.
    if (!is_full_windows_path(path)) {
        throw std::invalid_argument("a module needs a full Windows path: " + path);
    }
    for (Module& m : _modules) {
        if (folded_path(m._path) == folded_path(path)) {
            return m;
        }
    }
    _modules.emplace_back();
    _modules.back()._path = path;
    return _modules.back();
}

Modules::Module& Modules::system(const std::string& fileName) {
    return module(std::string(systemDirectory) + "\\" + fileName);
}

Modules& Modules::remove(const std::string& path) {
    _modules.remove_if([&](const Module& m) { return folded_path(m._path) == folded_path(path); });
    return *this;
}

const Modules::Module* Modules::find(const std::string& path) const {
    for (const Module& m : _modules) {
        if (folded_path(m._path) == folded_path(path)) {
            return &m;
        }
    }
    return nullptr;
}

void Modules::reset() {
    _modules.clear();
    // Built-in exports that share a module path gather in one module, because module() returns the
    // existing one after the first. Its exports replace earlier ones of the same name.
    for (const BuiltinExport& e : builtin_exports()) {
        module(e.module).exports(e.name, e.function);
    }
    state = State();
}

void Modules::save(boost::property_tree::ptree& out) const {
    // The constructor resets, so this is a fresh standard set to compare with, untouched by
    // changes to this host.
    const Modules standard;
    boost::property_tree::ptree changed;
    for (const Module& m : _modules) {
        const Module* usual = standard.find(m._path);
        // The spelling of the path and the order of the exports count too, so a module that
        // differs just in those is written out in full.
        if (usual != nullptr && usual->_path == m._path && usual->_exports == m._exports) {
            continue;
        }
        boost::property_tree::ptree entry;
        entry.put("path", m._path);
        boost::property_tree::ptree names;
        for (const auto& e : m._exports) {
            // An address means nothing in another process, so an export can be saved just when
            // looking up its name gives the same function again.
            if (builtin(m._path, e.first) != e.second) {
                throw std::logic_error("the export " + e.first + " of " + m._path +
                                       " is the test's own and cannot travel in a host "
                                       "description");
            }
            names.push_back(std::make_pair("", boost::property_tree::ptree(e.first)));
        }
        entry.add_child("exports", names);
        changed.push_back(std::make_pair("", entry));
    }
    boost::property_tree::ptree without;
    // Standard modules this host no longer has must be named, or loading would leave them in
    // place.
    for (const Module& m : standard._modules) {
        if (find(m._path) == nullptr) {
            without.push_back(std::make_pair("", boost::property_tree::ptree(m._path)));
        }
    }
    if (!changed.empty()) {
        out.add_child("modules", changed);
    }
    if (!without.empty()) {
        out.add_child("without", without);
    }
}

void Modules::load(const boost::property_tree::ptree& in) {
    if (const auto without = in.get_child_optional("without")) {
        for (const auto& entry : *without) {
            remove(entry.second.data());
        }
    }
    if (const auto modules = in.get_child_optional("modules")) {
        for (const auto& entry : *modules) {
            const std::string path = entry.second.get<std::string>("path");
            // Drops the standard module first, so that the listed exports are the whole set and
            // not an addition to it, and the path takes the spelling of the description. For a
            // path not present this does nothing.
            remove(path);
            Module& m = module(path);
            if (const auto names = entry.second.get_child_optional("exports")) {
                for (const auto& name : *names) {
                    const FARPROC function = builtin(path, name.second.data());
                    // Fails at loading instead of leaving a null export to be found when the
                    // function is looked up.
                    if (function == nullptr) {
                        throw std::runtime_error(
                            "the host description names an export the "
                            "layer does not provide: " +
                            path + "!" + name.second.data());
                    }
                    m.exports(name.second.data(), function);
                }
            }
        }
    }
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
