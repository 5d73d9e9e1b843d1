/*
 * Implements the holders' destructors, which share one pattern: an empty value returns at once,
 * without a call or a log line; otherwise the value is released by the function that matches its
 * kind and the member is set back to empty. All but the local buffer trace the release first.
 */
#include "WindowsHandles.hpp"

#include "Logging.hpp"

namespace zelvor {
namespace common {

WindowsFileHandle::~WindowsFileHandle() {
    if (_value == INVALID_HANDLE_VALUE) {
        return;
    }
    LOG_TRACE("Closing handle: " << _value);
    CloseHandle(_value);
    _value = INVALID_HANDLE_VALUE;
}

WindowsCryptoProvider::~WindowsCryptoProvider() {
    if (_value == 0) {
        return;
    }
    LOG_TRACE("Releasing crypto context: " << _value);
    CryptReleaseContext(_value, 0);
    _value = 0;
}

WindowsCryptoHashHandle::~WindowsCryptoHashHandle() {
    if (_value == 0) {
        return;
    }
    LOG_TRACE("destroy crypto hash: " << _value);
    CryptDestroyHash(_value);
    _value = 0;
}

WindowsCertificateStoreHandle::~WindowsCertificateStoreHandle() {
    if (_value == nullptr) {
        return;
    }
    LOG_TRACE("Closing cert store: " << _value);
    // The force flag closes the store even if certificate contexts taken from it are still in use.
    CertCloseStore(_value, CERT_CLOSE_STORE_FORCE_FLAG);
    _value = nullptr;
}

WindowsRegistryHandle::~WindowsRegistryHandle() {
    if (_value == nullptr) {
        return;
    }
    LOG_TRACE("Closing reg handle: " << static_cast<const void*>(_value));
    RegCloseKey(_value);
    _value = nullptr;
}

WindowsLocalFree::~WindowsLocalFree() {
    if (_value == nullptr) {
        return;
    }
    LocalFree(_value);
    _value = nullptr;
}

}  // namespace common
}  // namespace zelvor
