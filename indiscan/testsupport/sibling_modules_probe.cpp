// Asks the sibling-module lookups as the sensor does, once per process, for
// the tests of what they answer with and without an agent installation.
// Each argument is one question; its answer is printed on a line of its own:
// "index-available", "index-running", "trace-available" (1 or 0),
// "index-db", "trace-db" (the path, or "error: " and the error's text).
// Debug logging goes to standard error.
#include <exception>
#include <iostream>
#include <string>

#include "Logging.hpp"
#include "items/file/ZelvorModules.hpp"

int main(int argc, char** argv) {
    zelvor::common::setup_stderr_logging(zelvor::common::LOGGING_DEBUG);
    for (int i = 1; i < argc; ++i) {
        const std::string question = argv[i];
        try {
            if (question == "index-available") {
                std::cout << zelvor::ZelvorFileIndex::isAvailable() << std::endl;
            } else if (question == "index-running") {
                std::cout << zelvor::ZelvorFileIndex::isRunning() << std::endl;
            } else if (question == "trace-available") {
                std::cout << zelvor::ZelvorTrace::isAvailable() << std::endl;
            } else if (question == "index-db") {
                std::cout << zelvor::ZelvorFileIndex::dbFileName().string() << std::endl;
            } else if (question == "trace-db") {
                std::cout << zelvor::ZelvorTrace::dbFileName().string() << std::endl;
            } else {
                std::cerr << "unknown question " << question << std::endl;
                return 2;
            }
        } catch (const std::exception& error) {
            std::cout << "error: " << error.what() << std::endl;
        }
    }
    return 0;
}
