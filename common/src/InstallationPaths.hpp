#pragma once

#include <boost/filesystem/path.hpp>

namespace zelvor {
namespace common {

// Every path under the agent's installation directory, joined to a root: the
// installation directory itself, "." for programs that run inside it (the
// default), or the empty path for the bare relative form ("Tools/Vantro/...").
class InstallationPaths {
public:
    explicit InstallationPaths(boost::filesystem::path root = ".");

    const boost::filesystem::path& root() const { return _root; }

    // The sensor's tools directory, "Tools/Vantro", and what it holds.
    boost::filesystem::path tools() const;
    boost::filesystem::path tmp() const;
    boost::filesystem::path cache() const;
    boost::filesystem::path actions() const;
    // The job queue, under the tools directory (its base directory).
    boost::filesystem::path jobs() const;
    boost::filesystem::path sensorProgram() const;  // Sarvik
    boost::filesystem::path jobRunner() const;      // Pellrin
    boost::filesystem::path bootstrapTemplate() const;
    boost::filesystem::path fileBlacklist() const;
    boost::filesystem::path yaraScanner() const;

    // The sibling modules: the file index and the trace monitor.
    boost::filesystem::path indexDatabase() const;
    boost::filesystem::path indexPidFile() const;
    boost::filesystem::path traceDatabase() const;

private:
    boost::filesystem::path _root;
};

}  // namespace common
}  // namespace zelvor
