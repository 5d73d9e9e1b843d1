/*
 * Opens a handle of the matching kind in the host's resources for each request, so the area itself
 * holds no state to reset.
 */
#include "Crypto.hpp"

#include "SimInternal.hpp"

namespace zelvor {
namespace platform {
namespace sim {

HCRYPTPROV Crypto::provider() {
    return host().resources.open(HandleKind::CryptoProvider, "");
}

HCRYPTHASH Crypto::hash() {
    return host().resources.open(HandleKind::CryptoHash, "");
}

HCERTSTORE Crypto::store() {
    return handle_of<HCERTSTORE>(host().resources.open(HandleKind::CertificateStore, ""));
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
