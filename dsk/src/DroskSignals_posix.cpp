#include <signal.h>

#include "Drosk.hpp"

namespace zelvor {
namespace dsk {

void install_kill_handlers() {
    struct sigaction action;
    action.sa_handler = signal_killed;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // interrupted calls return, so polls see the flag soon
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace dsk
}  // namespace zelvor
