/*
 * Joins fixed names to the root given at construction. Nothing is looked up or created on disk,
 * and a relative root stays relative, so its paths depend on the process's current directory.
 */
#include "InstallationPaths.hpp"

#include <utility>

namespace zelvor {
namespace common {

InstallationPaths::InstallationPaths(boost::filesystem::path root) : _root(std::move(root)) {}

// Base of the paths built on tools(), so a change here moves them together. Root "." gives
// "./Tools/Vantro"; an empty root adds no separator and gives "Tools/Vantro".
boost::filesystem::path InstallationPaths::tools() const {
    return _root / "Tools" / "Vantro";
}

boost::filesystem::path InstallationPaths::tmp() const {
    return tools() / "tmp";
}

boost::filesystem::path InstallationPaths::cache() const {
    return tools() / "cache";
}

boost::filesystem::path InstallationPaths::actions() const {
    return tools() / "actions";
}

boost::filesystem::path InstallationPaths::jobs() const {
    return tools() / "Jobs";
}

boost::filesystem::path InstallationPaths::sensorProgram() const {
    return tools() / "Sarvik";
}

boost::filesystem::path InstallationPaths::jobRunner() const {
    return tools() / "Pellrin";
}

boost::filesystem::path InstallationPaths::bootstrapTemplate() const {
    return tools() / "bootstrap_template.sh";
}

boost::filesystem::path InstallationPaths::fileBlacklist() const {
    return tools() / "FileItem-Blacklist.txt";
}

boost::filesystem::path InstallationPaths::yaraScanner() const {
    return tools() / "yara";
}

// Joined to the root, not to tools(), because it lies in a sibling directory.
boost::filesystem::path InstallationPaths::indexDatabase() const {
    return _root / "Tools" / "Qorv" / "Halvane.db";
}

boost::filesystem::path InstallationPaths::indexPidFile() const {
    return _root / "Tools" / "Qorv" / ".pid";
}

boost::filesystem::path InstallationPaths::traceDatabase() const {
    return _root / "monitor.db";
}

}  // namespace common
}  // namespace zelvor
