/*
 * Gives Windows handles and system-allocated buffers an owner, so that they are released on every
 * way out of a scope, exceptions included. Copying is deleted because two holders of one value
 * would release it twice; where ownership has to be shared, the Ptr types count the users of a
 * single holder. get() only lends the raw value: it must not be released by the caller or used
 * after the holder has ended.
 */
#pragma once

#include <wincrypt.h>
#include <windows.h>

#include <boost/shared_ptr.hpp>

namespace zelvor {
namespace common {

// Each holder owns one Windows resource from the moment it is acquired and
// releases it once, in its destructor, ignoring the release call's result.
// A holder of the empty value does nothing.

class WindowsFileHandle {
public:
    typedef boost::shared_ptr<WindowsFileHandle> Ptr;
    // Takes the result of CreateFile as it is, failure included. The empty value is
    // INVALID_HANDLE_VALUE, not null, so callers test get() against that.
    explicit WindowsFileHandle(HANDLE handle) : _value(handle) {}
    ~WindowsFileHandle();
    WindowsFileHandle(const WindowsFileHandle&) = delete;
    WindowsFileHandle& operator=(const WindowsFileHandle&) = delete;
    HANDLE get() const { return _value; }

private:
    HANDLE _value;
};

class WindowsCryptoProvider {
public:
    typedef boost::shared_ptr<WindowsCryptoProvider> Ptr;
    explicit WindowsCryptoProvider(HCRYPTPROV context) : _value(context) {}
    ~WindowsCryptoProvider();
    WindowsCryptoProvider(const WindowsCryptoProvider&) = delete;
    WindowsCryptoProvider& operator=(const WindowsCryptoProvider&) = delete;
    HCRYPTPROV get() const { return _value; }

private:
    HCRYPTPROV _value;
};

// A hash belongs to the provider it was created from and has to be destroyed before that provider
// is released. Declared after the provider's holder in the same scope, it ends first.
class WindowsCryptoHashHandle {
public:
    typedef boost::shared_ptr<WindowsCryptoHashHandle> Ptr;
    explicit WindowsCryptoHashHandle(HCRYPTHASH hash) : _value(hash) {}
    ~WindowsCryptoHashHandle();
    WindowsCryptoHashHandle(const WindowsCryptoHashHandle&) = delete;
    WindowsCryptoHashHandle& operator=(const WindowsCryptoHashHandle&) = delete;
    HCRYPTHASH get() const { return _value; }

private:
    HCRYPTHASH _value;
};

class WindowsCertificateStoreHandle {
public:
    typedef boost::shared_ptr<WindowsCertificateStoreHandle> Ptr;
    explicit WindowsCertificateStoreHandle(HCERTSTORE store) : _value(store) {}
    ~WindowsCertificateStoreHandle();
    WindowsCertificateStoreHandle(const WindowsCertificateStoreHandle&) = delete;
    WindowsCertificateStoreHandle& operator=(const WindowsCertificateStoreHandle&) = delete;
    HCERTSTORE get() const { return _value; }

private:
    HCERTSTORE _value;
};

class WindowsRegistryHandle {
public:
    typedef boost::shared_ptr<WindowsRegistryHandle> Ptr;
    explicit WindowsRegistryHandle(HKEY key) : _value(key) {}
    ~WindowsRegistryHandle();
    WindowsRegistryHandle(const WindowsRegistryHandle&) = delete;
    WindowsRegistryHandle& operator=(const WindowsRegistryHandle&) = delete;
    HKEY get() const { return _value; }

private:
    HKEY _value;
};

// A buffer the system allocated with LocalAlloc; a local guard.
class WindowsLocalFree {
public:
    explicit WindowsLocalFree(HLOCAL buffer) : _value(buffer) {}
    virtual ~WindowsLocalFree();
    WindowsLocalFree(const WindowsLocalFree&) = delete;
    WindowsLocalFree& operator=(const WindowsLocalFree&) = delete;
    HLOCAL get() const { return _value; }

private:
    HLOCAL _value;
};

}  // namespace common
}  // namespace zelvor
