#pragma once
// The C runtime's state: the translation mode of each descriptor, as
// _setmode left it. Run-time only. Modes are kept, not applied: this
// machine's streams never translate line ends, so a test proves that a
// program asked for binary mode by reading the mode here.

#include <map>

#include "Area.hpp"

namespace zelvor {
namespace platform {
namespace sim {

class CRuntime : public Area {
public:
    // _O_TEXT until set otherwise, as the platform starts every descriptor.
    int mode(int fd) const;

    // Run-time state, for the API bodies.
    struct State {
        std::map<int, int> modes;
    };
    State state;

    const char* section() const override { return ""; }
    void reset() override { state = State(); }
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
