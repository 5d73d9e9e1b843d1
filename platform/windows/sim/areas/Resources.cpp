/*
 * Keeps a ledger from handle value to kind, description, owned object and reference count. Values
 * enter through open or openAt and leave through release, which accepts just the call that the
 * kind table names for them. The find overloads and the object template look values up without
 * changing anything, and openCount and openList report what is still held. An object stays alive
 * at least as long as its entry, so dropping the last reference may run its destructor.
 */
#include "Resources.hpp"

#include <cstring>
#include <stdexcept>

namespace zelvor {
namespace platform {
namespace sim {

namespace {

// Never destroyed: the report a program writes at exit still reads it.
const std::vector<HandleKindInfo>& kinds() {
    static const auto* table = new std::vector<HandleKindInfo>{
        {HandleKind::Process, "process", "CloseHandle"},
        {HandleKind::Thread, "thread", "CloseHandle"},
        {HandleKind::Token, "access token", "CloseHandle"},
        {HandleKind::Job, "job", "CloseHandle"},
        {HandleKind::File, "file", "CloseHandle"},
        {HandleKind::RegistryKey, "registry key", "RegCloseKey"},
        {HandleKind::Module, "module", "FreeLibrary"},
        {HandleKind::LocalMemory, "local memory", "LocalFree"},
        {HandleKind::CryptoProvider, "crypto provider", "CryptReleaseContext"},
        {HandleKind::CryptoHash, "crypto hash", "CryptDestroyHash"},
        {HandleKind::CertificateStore, "certificate store", "CertCloseStore"},
        {HandleKind::Credentials, "credentials", "FreeCredentialsHandle"},
        {HandleKind::SecurityContext, "security context", "DeleteSecurityContext"},
        {HandleKind::ContextBuffer, "context buffer", "FreeContextBuffer"},
        {HandleKind::CertificateContext, "certificate context", "CertFreeCertificateContext"},
        {HandleKind::CatalogAdmin, "catalog administrator context", "CryptCATAdminReleaseContext"},
        {HandleKind::CatalogInfo, "catalog context", "CryptCATAdminReleaseCatalogContext"},
        {HandleKind::TrustState, "trust verification state", "WinVerifyTrust"},
        {HandleKind::EventLog, "event log", "CloseEventLog"},
        {HandleKind::ComObject, "COM object", "Release"},
        {HandleKind::ComString, "COM string", "SysFreeString"},
    };
    return *table;
}

}  // namespace

const std::vector<HandleKindInfo>& handle_kinds() {
    return kinds();
}

// Both release and openList come through here, so a new HandleKind needs its row in the table
// before a value of that kind is released or listed.
const HandleKindInfo& handle_kind(HandleKind kind) {
    for (const HandleKindInfo& info : kinds()) {
        if (info.kind == kind) {
            return info;
        }
    }
    throw std::logic_error("a handle kind without a row in the table");
}

// The virtual destructor lets a derived object be destroyed through the base and makes the type
// polymorphic, which the dynamic_pointer_cast in Resources::object requires.
Resources::Object::~Object() = default;

ULONG_PTR Resources::open(HandleKind kind, const std::string& what,
                          std::shared_ptr<Object> object) {
    // Multiples of four from 0x1000 up, like the platform's handle values.
    const ULONG_PTR value = 0x1000 + 4 * (_next++);
    // The initializer leaves references at its default of 1. The first value is 0x1000, the second
    // 0x1004.
    _open[value] = Entry{kind, what, std::move(object)};
    return value;
}

void Resources::openAt(ULONG_PTR value, HandleKind kind, const std::string& what,
                       std::shared_ptr<Object> object) {
    _open[value] = Entry{kind, what, std::move(object)};
}

// The value must be open; at() throws std::out_of_range otherwise.
void Resources::reference(ULONG_PTR value) {
    ++_open.at(value).references;
}

bool Resources::release(ULONG_PTR value, const std::string& call) {
    const auto it = _open.find(value);
    // The name of the call is compared as text, so callers pass it exactly as the table spells it.
    if (it == _open.end() || call != handle_kind(it->second.kind).releasedBy) {
        return false;
    }
    // A module loaded twice holds 2 references: the first FreeLibrary leaves 1 and the entry
    // stays, the second reaches 0 and goes on to the erase.
    if (--it->second.references > 0) {
        return true;
    }
    // The object may end a process record; keep it alive past the erase.
    const std::shared_ptr<Object> object = it->second.object;
    _open.erase(it);
    return true;
}

// The pointer stays valid while the entry is open, as std::map does not move its elements.
const Resources::Entry* Resources::find(ULONG_PTR value) const {
    const auto it = _open.find(value);
    return it == _open.end() ? nullptr : &it->second;
}

const Resources::Entry* Resources::find(ULONG_PTR value, HandleKind kind) const {
    const Entry* entry = find(value);
    // A value open as another kind is treated like one that is not open.
    return entry != nullptr && entry->kind == kind ? entry : nullptr;
}

// Counts values, not references: a module loaded twice counts once.
size_t Resources::openCount(HandleKind kind) const {
    size_t count = 0;
    for (const auto& entry : _open) {
        count += entry.second.kind == kind ? 1 : 0;
    }
    return count;
}

std::vector<std::string> Resources::openList() const {
    std::vector<std::string> out;
    // The map is ordered by value, so the lines come in ascending handle order.
    for (const auto& entry : _open) {
        std::string line =
            std::string(handle_kind(entry.second.kind).name) + " " + entry.second.what;
        if (entry.second.references > 1) {
            line += " (" + std::to_string(entry.second.references) + " references)";
        }
        out.push_back(line);
    }
    return out;
}

void Resources::reset() {
    // Objects may close descriptors or end process records as they go.
    std::map<ULONG_PTR, Entry> open;
    // Swapping first means the ledger is already empty when the destructors run, so one that calls
    // back into it does not meet a map in the middle of being cleared.
    open.swap(_open);
    open.clear();
    // Values go on counting, so a handle kept from before never names a new object.
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
