// Release calls of crypto contexts, hashes and certificate stores.
#include "SimInternal.hpp"

using namespace zelvor::platform::sim;

BOOL WINAPI CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    if (const DWORD error =
            host().enter("CryptReleaseContext", {std::to_string(hProv), std::to_string(dwFlags)})) {
        return failWith(error, FALSE);
    }
    return host().resources.release(hProv, "CryptReleaseContext")
               ? TRUE
               : failWith(ERROR_INVALID_HANDLE, FALSE);
}

BOOL WINAPI CryptDestroyHash(HCRYPTHASH hHash) {
    if (const DWORD error = host().enter("CryptDestroyHash", {std::to_string(hHash)})) {
        return failWith(error, FALSE);
    }
    return host().resources.release(hHash, "CryptDestroyHash")
               ? TRUE
               : failWith(ERROR_INVALID_HANDLE, FALSE);
}

BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
    if (const DWORD error =
            host().enter("CertCloseStore", {Host::hex(hCertStore), std::to_string(dwFlags)})) {
        return failWith(error, FALSE);
    }
    return host().resources.release(value_of(hCertStore), "CertCloseStore")
               ? TRUE
               : failWith(ERROR_INVALID_HANDLE, FALSE);
}
