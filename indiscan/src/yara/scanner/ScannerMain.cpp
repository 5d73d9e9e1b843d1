#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "ParentWatch.hpp"
#include "ScannerProgram.hpp"

int main(int argc, char* argv[]) {
    // Taken first: the parent this scanner must not outlive.
    const pid_t parent = ::getppid();
    // Ended by SIGTERM to its process group at a time limit, whatever the
    // starter left ignored or blocked.
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    if (!zelvor::indiscan::yarascanner::endWithParent(parent)) {
        std::cerr << "The starting process is gone\n";
        return 1;
    }
    return zelvor::indiscan::yarascanner::scanner_main(argc, argv);
}
