/*
 * Whether the process is WOW64 is read from and written to the process table, so reset() clears
 * only the redirection state.
 */
#include "Wow64.hpp"

#include "SimulatedHost.hpp"

namespace zelvor {
namespace platform {
namespace sim {

Wow64& Wow64::processIsWow64(bool yes) {
    host().processTable.current().wow64(yes);
    return *this;
}

bool Wow64::isWow64() const {
    return host().processTable.current().isWow64();
}

void Wow64::reset() {
    state = State();
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
