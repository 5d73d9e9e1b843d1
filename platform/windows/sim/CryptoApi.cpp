// Release calls of crypto contexts, hashes and certificate stores.
#include "SimInternal.hpp"

using namespace zelvor::platform::sim;

BOOL WINAPI CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    return release_call("CryptReleaseContext", hProv,
                        {std::to_string(hProv), std::to_string(dwFlags)});
}

BOOL WINAPI CryptDestroyHash(HCRYPTHASH hHash) {
    return release_call("CryptDestroyHash", hHash, {std::to_string(hHash)});
}

BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
    return release_call("CertCloseStore", value_of(hCertStore),
                        {Host::hex(hCertStore), std::to_string(dwFlags)});
}
