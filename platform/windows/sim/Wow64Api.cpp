// The file-system redirection switch of kernel32.dll, as the simulated
// kernel keeps it for this process.
#include "SimInternal.hpp"

namespace zelvor {
namespace platform {
namespace sim {
namespace kernel32 {

BOOL WINAPI Wow64DisableWow64FsRedirection(PVOID* OldValue) {
    Wow64& w = host().wow64;
    const Entered call = host().enter("Wow64DisableWow64FsRedirection", {});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    if (!w.isWow64()) {
        return failWith(ERROR_INVALID_FUNCTION, FALSE);
    }
    const ULONG_PTR token = w.state.nextToken++;
    w.state.tokens[token] = w.state.disabled;
    w.state.disabled = true;
    *OldValue = handle_of<PVOID>(token);
    return call.result(TRUE);
}

BOOL WINAPI Wow64RevertWow64FsRedirection(PVOID OldValue) {
    Wow64& w = host().wow64;
    const Entered call = host().enter("Wow64RevertWow64FsRedirection", {Host::hex(OldValue)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    const auto it = w.state.tokens.find(value_of(OldValue));
    if (it == w.state.tokens.end()) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    w.state.disabled = it->second;
    return call.result(TRUE);
}

}  // namespace kernel32
}  // namespace sim
}  // namespace platform
}  // namespace zelvor
