#pragma once
// The ledger of every handle, key, module, buffer and reference the
// simulated interface hands out, so a test that leaks one fails. Run-time
// only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Area.hpp"
#include "zwin/base.h"

namespace zelvor {
namespace platform {
namespace sim {

// What a handle value stands for. Each kind is released by exactly one call
// (the table in Resources.cpp): any other call refuses it as an invalid
// handle, the same way everywhere.
enum class HandleKind {
    Process,
    Thread,
    Token,
    Job,
    File,
    RegistryKey,
    Module,
    LocalMemory,
    CryptoProvider,
    CryptoHash,
    CertificateStore,
    Credentials,
    SecurityContext,
    ContextBuffer,
    CertificateContext,
    CatalogAdmin,
    CatalogInfo,
    TrustState,
    EventLog,
    ComObject,
    ComString,
};

struct HandleKindInfo {
    HandleKind kind;
    const char* name;        // in leak reports: "registry key HKLM\..."
    const char* releasedBy;  // the one call that gives it back
};

const HandleKindInfo& handle_kind(HandleKind kind);
// Every row of the table.
const std::vector<HandleKindInfo>& handle_kinds();

class Resources : public Area {
public:
    // What a handle leads to, kept alive while the handle is open.
    struct Object {
        virtual ~Object();
    };
    struct Entry {
        HandleKind kind;
        std::string what;
        std::shared_ptr<Object> object;
        // A loaded module is one value with a reference per load; everything
        // else has one.
        unsigned int references = 1;
    };

    // A new value for the object (distinct from every pseudo handle).
    ULONG_PTR open(HandleKind kind, const std::string& what,
                   std::shared_ptr<Object> object = nullptr);
    // Registers a value chosen elsewhere (memory blocks).
    void openAt(ULONG_PTR value, HandleKind kind, const std::string& what,
                std::shared_ptr<Object> object = nullptr);
    // One more reference to an open value.
    void reference(ULONG_PTR value);
    // Gives one reference of the value back when it is open as a kind that
    // call releases (the last one closes it); false (nothing changed)
    // otherwise.
    bool release(ULONG_PTR value, const std::string& call);

    const Entry* find(ULONG_PTR value) const;
    const Entry* find(ULONG_PTR value, HandleKind kind) const;
    template <class T>
    std::shared_ptr<T> object(ULONG_PTR value, HandleKind kind) const {
        const Entry* entry = find(value, kind);
        return entry ? std::dynamic_pointer_cast<T>(entry->object) : nullptr;
    }

    size_t openCount() const { return _open.size(); }
    size_t openCount(HandleKind kind) const;
    // "<kind> <what>" of each open resource, with " (<n> references)" when
    // it holds more than one.
    std::vector<std::string> openList() const;

    const char* section() const override { return ""; }
    void reset() override;

private:
    std::map<ULONG_PTR, Entry> _open;
    ULONG_PTR _next = 0;
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
