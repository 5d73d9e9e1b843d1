#include "CRuntime.hpp"

#include "zwin/crt.h"

namespace zelvor {
namespace platform {
namespace sim {

int CRuntime::mode(int fd) const {
    const auto it = state.modes.find(fd);
    return it == state.modes.end() ? _O_TEXT : it->second;
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
