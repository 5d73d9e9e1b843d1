#pragma once

#include "ZelvorClient.hpp"

namespace zelvor {

// The registry look-up behind ZelvorClient::maybeCheckInstallDir, made afresh
// on every call: the "Path" of the agent's key, of its 32-bit twin, then of the
// OEM edition's two keys, white space trimmed; empty when none has one.
ZelvorClient::PathPtr find_client_directory_in_registry();

}  // namespace zelvor
