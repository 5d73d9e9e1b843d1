#include <csignal>

#include "Drosk.hpp"

namespace zelvor {
namespace dsk {

// The C runtime's signals: a console's Ctrl+C arrives as SIGINT, a request
// raised in the process as SIGTERM.
void install_kill_handlers() {
    std::signal(SIGTERM, signal_killed);
    std::signal(SIGINT, signal_killed);
}

}  // namespace dsk
}  // namespace zelvor
