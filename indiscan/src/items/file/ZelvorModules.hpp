#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdio>

namespace zelvor {

// Where the agent's sibling modules keep their files, and whether they can
// be used. The files belong to those modules: they are only looked at here,
// never created, written or removed.

// The file index module: its database and the process-id file it holds a
// lock on while it runs, under the tools directory.
class ZelvorFileIndex {
public:
    // <client directory>/Tools/Qorv/Halvane.db
    static boost::filesystem::path dbFileName(const boost::filesystem::path& clientDir);
    // The same for the installed agent; raises when the agent is not
    // installed (call isAvailable() first).
    static boost::filesystem::path dbFileName();
    // <client directory>/Tools/Qorv/.pid
    static boost::filesystem::path pidFileName(const boost::filesystem::path& clientDir);

    // Whether the agent is installed and the database exists.
    static bool isAvailable();
    // Whether the module runs: its process-id file exists and either cannot
    // be opened or is locked by another process.
    static bool isRunning();
    // The same for the given client directory.
    static bool isRunning(const boost::filesystem::path& clientDir);
};

// The trace module: its database in the agent's own directory.
class ZelvorTrace {
public:
    // <client directory>/monitor.db
    static boost::filesystem::path dbFileName(const boost::filesystem::path& clientDir);
    // The same for the installed agent; raises when the agent is not
    // installed (call isAvailable() first).
    static boost::filesystem::path dbFileName();

    // Whether the agent is installed and the database exists.
    static bool isAvailable();
};

// Closes a C stream when it goes.
class FpDestroy {
public:
    explicit FpDestroy(std::FILE* file) : _file(file) {}
    virtual ~FpDestroy();
    FpDestroy(const FpDestroy&) = delete;
    FpDestroy& operator=(const FpDestroy&) = delete;

    std::FILE* get() const { return _file; }

private:
    std::FILE* _file;
};

}  // namespace zelvor
