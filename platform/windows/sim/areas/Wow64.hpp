#pragma once
// WOW64: the file-system redirection state of this process (run-time).
// Whether this process runs under WOW64 is the process table's word on the
// current process; kernel32.dll's WOW64 functions are modules' exports.

#include <map>

#include "Area.hpp"
#include "zwin/base.h"

namespace zelvor {
namespace platform {
namespace sim {

class Wow64 : public Area {
public:
    // Says host().processTable.current().wow64(yes).
    Wow64& processIsWow64(bool yes = true);

    bool isWow64() const;
    bool redirectionDisabled() const { return state.disabled; }

    // Run-time state, for the API bodies.
    struct State {
        bool disabled = false;
        ULONG_PTR nextToken = 0x5000;
        std::map<ULONG_PTR, bool> tokens;  // token -> state it restores
    };
    State state;

    const char* section() const override { return ""; }
    void reset() override;
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
