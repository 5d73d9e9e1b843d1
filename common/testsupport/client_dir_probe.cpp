// Asks for the agent installation directory as a program would, for the
// tests of its once-per-process lookup. Arguments, in order: "ask" prints
// "dir=" and the directory or "none"; "mkdir" and a path creates that
// directory. Debug logging goes to standard error.
#include <boost/filesystem.hpp>
#include <iostream>
#include <string>

#include "Logging.hpp"
#include "ZelvorClient.hpp"

int main(int argc, char** argv) {
    zelvor::common::setup_stderr_logging(zelvor::common::LOGGING_DEBUG);
    for (int i = 1; i < argc; ++i) {
        const std::string action = argv[i];
        if (action == "ask") {
            zelvor::ZelvorClient::PathPtr dir = zelvor::ZelvorClient::installationDir();
            std::cout << (dir ? "dir=" + dir->string() : std::string("none")) << std::endl;
        } else if (action == "mkdir" && i + 1 < argc) {
            boost::filesystem::create_directories(argv[++i]);
        } else {
            std::cerr << "unknown action " << action << std::endl;
            return 2;
        }
    }
    return 0;
}
