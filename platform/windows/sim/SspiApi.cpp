// The security-support interface of the simulated host: the function table
// security.dll's InitSecurityInterfaceW gives, and behind it the one package,
// NTLM, for the current logon's default credentials on the client side.
#include <cstring>

#include "Ntlm.hpp"
#include "SimInternal.hpp"

using namespace zelvor::platform::sim;

namespace {

const char* const kPackageName = "NTLM";
const char* const kPackageComment = "NTLM Security Package";
const ULONG kPackageCapabilities = 0x00082B37;
const WORD kPackageRpcId = 10;
// Only reported in the package list. initializeSecurityContext compares the caller's buffer with
// the size of the actual message, not with this figure.
const ULONG kPackageMaxToken = 2888;

// Credentials and contexts of this package say so in their upper word.
const ULONG_PTR kPackageTag = kPackageRpcId;

// Expiry of what the package hands out: never.
const LONGLONG kNever = 0x7FFFFFFFFFFFFFFF;

// Requirements the simulated package does not meet.
const ULONG kUnsupportedRequirements =
    ISC_REQ_DELEGATE | ISC_REQ_PROMPT_FOR_CREDS | ISC_REQ_ALLOCATE_MEMORY;
// Those it grants as asked.
const ULONG kGrantedRequirements =
    ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY | ISC_REQ_CONNECTION;

// State kept between the two calls of initializeSecurityContext. The first call creates it, the
// resource table holds it under the handle's lower word, and the second call finds it there again.
struct ContextObject : Resources::Object {
    // Kept because the second call intersects these with the challenge's flags. The requirements
    // passed to that second call do not change them.
    ULONG offered = 0;  // the flags of the negotiate message
    // Set once the authenticate message has been written. From then on the context answers
    // SEC_E_OUT_OF_SEQUENCE.
    bool complete = false;
};

// Serves the call records only. It accepts null because calls are entered before their handles are
// checked, and it shows just the lower word, which is the key into the resource table.
std::string hexOf(const SecHandle* handle) {
    return handle == nullptr ? "null" : Host::hex(handle_of<void*>(handle->dwLower));
}

// The first token buffer of a descriptor; null when there is none.
SecBuffer* tokenBuffer(PSecBufferDesc description) {
    if (description == nullptr || description->pBuffers == nullptr) {
        return nullptr;
    }
    // The result points into the caller's own array, so a length written through it reaches the
    // caller.
    for (ULONG i = 0; i < description->cBuffers; ++i) {
        if (description->pBuffers[i].BufferType == SECBUFFER_TOKEN) {
            return &description->pBuffers[i];
        }
    }
    return nullptr;
}

// The body of the release calls, as release_call but with statuses.
SECURITY_STATUS releaseStatus(const char* call, const SecHandle* handle) {
    const Entered entered = host().enter(call, {hexOf(handle)});
    // A stopped call returns before the release, so the resource stays open.
    if (entered.stops()) {
        return entered.status<SECURITY_STATUS>();
    }
    // The null test must come first, since the release reads through the pointer. Handles are
    // found by their lower word alone; freeContextBuffer relies on this and passes 0 as the upper
    // one. A second release of the same handle ends here too.
    if (handle == nullptr || !host().resources.release(handle->dwLower, call)) {
        return SEC_E_INVALID_HANDLE;
    }
    return entered.result(SEC_E_OK);
}

SECURITY_STATUS SEC_ENTRY enumerateSecurityPackages(ULONG* pcPackages,
                                                    PSecPkgInfoW* ppPackageInfo) {
    const Entered call = host().enter("EnumerateSecurityPackagesW", {});
    if (call.stops()) {
        return call.status<SECURITY_STATUS>();
    }
    // One block, freed by FreeContextBuffer: the record, then its texts.
    const std::wstring name = widen(kPackageName);
    const std::wstring comment = widen(kPackageComment);
    // The 2 counts the terminators: 4 characters of name, 21 of comment and 2 zeros make 27 WCHARs
    // behind the record.
    const size_t bytes = sizeof(SecPkgInfoW) + (name.size() + comment.size() + 2) * sizeof(WCHAR);
    auto memory = std::make_shared<MemoryBlock>(bytes, /*zeroed=*/true);
    if (memory->block == nullptr) {
        return SEC_E_INSUFFICIENT_MEMORY;
    }
    auto* info = static_cast<SecPkgInfoW*>(memory->block);
    auto* texts = reinterpret_cast<WCHAR*>(info + 1);
    // The size plus one copies the terminator as well. The name thus fills indexes 0 to 4 and the
    // comment starts at index 5, the same offset the record's last pointer uses.
    std::memcpy(texts, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    std::memcpy(texts + name.size() + 1, comment.c_str(), (comment.size() + 1) * sizeof(WCHAR));
    *info = SecPkgInfoW{kPackageCapabilities, 1,     kPackageRpcId,
                        kPackageMaxToken,     texts, texts + name.size() + 1};
    // Registered under the block's own address, because that pointer is all FreeContextBuffer
    // gets. The record has to stay at the start of the block for the two to match. Passing the
    // shared pointer along lets the block outlive this function.
    host().resources.openAt(value_of(memory->block), HandleKind::ContextBuffer,
                            "security package list", memory);
    *pcPackages = 1;
    *ppPackageInfo = info;
    return call.result(SEC_E_OK);
}

SECURITY_STATUS SEC_ENTRY acquireCredentialsHandle(SEC_WCHAR* pszPrincipal, SEC_WCHAR* pszPackage,
                                                   ULONG fCredentialUse, void* /*pvLogonId*/,
                                                   void* pAuthData, SEC_GET_KEY_FN /*pGetKeyFn*/,
                                                   void* /*pvGetKeyArgument*/,
                                                   PCredHandle phCredential, PTimeStamp ptsExpiry) {
    const std::string package = pszPackage ? narrow(pszPackage) : "";
    const Entered call = host().enter(
        "AcquireCredentialsHandleW",
        {pszPrincipal ? narrow(pszPrincipal) : "", package, std::to_string(fCredentialUse)});
    if (call.stops()) {
        return call.status<SECURITY_STATUS>();
    }
    // Both sides are folded, so "ntlm" is accepted like "NTLM", while "Kerberos" is not found.
    if (fold(widen(package)) != fold(widen(kPackageName))) {
        return SEC_E_SECPKG_NOT_FOUND;
    }
    // Only the client side with the logon's own credentials is simulated.
    if (fCredentialUse != SECPKG_CRED_OUTBOUND || pAuthData != nullptr) {
        return SEC_E_UNSUPPORTED_FUNCTION;
    }
    if (phCredential == nullptr) {
        return SEC_E_INVALID_HANDLE;
    }
    // Read here only for the resource's label. The authenticate message asks the host for the
    // logon again, so a logon changed in between shows up in the message though not in this label.
    const Sspi::Logon& logon = host().sspi.logon();
    // Opened after all the checks, so a refused request leaves no credentials open. The lower word
    // is the key that initializeSecurityContext looks up and freeCredentialsHandle releases.
    phCredential->dwLower = host().resources.open(
        HandleKind::Credentials,
        std::string(kPackageName) + " outbound for " + logon.domain + "\\" + logon.user);
    phCredential->dwUpper = kPackageTag;
    if (ptsExpiry != nullptr) {
        ptsExpiry->QuadPart = kNever;
    }
    return call.result(SEC_E_OK);
}

SECURITY_STATUS SEC_ENTRY freeCredentialsHandle(PCredHandle phCredential) {
    return releaseStatus("FreeCredentialsHandle", phCredential);
}

// Runs one of two steps, chosen by whether phContext is null. Both build their message first, then
// check the output size, and only then change the context or the out parameters, so a refused call
// leaves the exchange where it was.
SECURITY_STATUS SEC_ENTRY initializeSecurityContext(PCredHandle phCredential, PCtxtHandle phContext,
                                                    SEC_WCHAR* /*pszTargetName*/, ULONG fContextReq,
                                                    ULONG /*Reserved1*/, ULONG TargetDataRep,
                                                    PSecBufferDesc pInput, ULONG /*Reserved2*/,
                                                    PCtxtHandle phNewContext,
                                                    PSecBufferDesc pOutput, ULONG* pfContextAttr,
                                                    PTimeStamp ptsExpiry) {
    // Looked up before the call is entered so that the offered capacity can be recorded, or "none"
    // without a token buffer.
    const SecBuffer* offered = tokenBuffer(pOutput);
    const Entered call = host().enter(
        "InitializeSecurityContextW",
        {hexOf(phCredential), hexOf(phContext), std::to_string(fContextReq),
         std::to_string(TargetDataRep), offered ? std::to_string(offered->cbBuffer) : "none"});
    if (call.stops()) {
        return call.status<SECURITY_STATUS>();
    }
    Resources& resources = host().resources;
    // Checked in both steps, so the credentials must stay open until the exchange has finished,
    // and the second step needs phNewContext as well.
    if (phCredential == nullptr ||
        resources.find(phCredential->dwLower, HandleKind::Credentials) == nullptr ||
        phNewContext == nullptr) {
        return SEC_E_INVALID_HANDLE;
    }
    // One unsupported bit is enough to refuse: 0x81C passes, 0x81C with ISC_REQ_DELEGATE added
    // does not.
    if (fContextReq & kUnsupportedRequirements) {
        return SEC_E_UNSUPPORTED_FUNCTION;
    }
    SecBuffer* output = tokenBuffer(pOutput);
    // The caller has to bring the memory, as ISC_REQ_ALLOCATE_MEMORY has already been refused
    // above.
    if (output == nullptr || output->pvBuffer == nullptr) {
        return SEC_E_INVALID_TOKEN;
    }

    // No context yet: the negotiate message starts one. Else the server's
    // challenge completes it with the authenticate message.
    std::shared_ptr<ContextObject> context;
    std::string message;
    // Only a null pointer starts an exchange. A pointer to a zeroed handle counts as a second step
    // and fails in the lookup below.
    if (phContext == nullptr) {
        context = std::make_shared<ContextObject>();
        context->offered = ntlm::client_flags(fContextReq);
        message = ntlm::negotiate(context->offered);
    } else {
        context = resources.object<ContextObject>(phContext->dwLower, HandleKind::SecurityContext);
        if (context == nullptr) {
            return SEC_E_INVALID_HANDLE;
        }
        if (context->complete) {
            return SEC_E_OUT_OF_SEQUENCE;
        }
        const SecBuffer* input = tokenBuffer(pInput);
        // A missing token buffer and an unreadable challenge end alike. The context is not marked
        // complete, so the caller may try again with a proper challenge.
        const auto challenge =
            input == nullptr ? boost::none : ntlm::read_challenge(input->pvBuffer, input->cbBuffer);
        if (!challenge) {
            return SEC_E_INVALID_TOKEN;
        }
        // Only flags that both sides named survive: 0xE0088237 offered and 0x201 in the challenge
        // leave 0x201.
        message = ntlm::authenticate(context->offered & challenge->flags, *challenge,
                                     host().sspi.logon());
    }
    // On entry cbBuffer is the capacity, on success it becomes the message length. A 32-byte
    // negotiate message is refused with a capacity of 31.
    if (message.size() > output->cbBuffer) {
        return SEC_E_BUFFER_TOO_SMALL;
    }
    std::memcpy(output->pvBuffer, message.data(), message.size());
    output->cbBuffer = static_cast<ULONG>(message.size());

    // The new context is registered only now, after its message has been delivered. Opening it
    // earlier would leave it behind when the buffer is too small.
    if (phContext == nullptr) {
        phNewContext->dwLower =
            resources.open(HandleKind::SecurityContext, std::string(kPackageName), context);
        phNewContext->dwUpper = kPackageTag;
    } else {
        // The object is shared with the resource table, so the next lookup sees the change. The
        // caller gets the same handle back, and one DeleteSecurityContext ends both copies.
        context->complete = true;
        *phNewContext = *phContext;
    }
    if (pfContextAttr != nullptr) {
        *pfContextAttr = fContextReq & kGrantedRequirements;
    }
    if (ptsExpiry != nullptr) {
        ptsExpiry->QuadPart = kNever;
    }
    return call.result(phContext == nullptr ? SEC_I_CONTINUE_NEEDED : SEC_E_OK);
}

SECURITY_STATUS SEC_ENTRY deleteSecurityContext(PCtxtHandle phContext) {
    return releaseStatus("DeleteSecurityContext", phContext);
}

SECURITY_STATUS SEC_ENTRY freeContextBuffer(PVOID pvContextBuffer) {
    if (pvContextBuffer == nullptr) {
        host().enter("FreeContextBuffer", {Host::hex(pvContextBuffer)});
        return SEC_E_OK;  // nothing to give back
    }
    // The address stands in for a handle's lower word, matching the key under which
    // enumerateSecurityPackages registered the block.
    SecHandle asHandle{value_of(pvContextBuffer), 0};
    return releaseStatus("FreeContextBuffer", &asHandle);
}

SecurityFunctionTableW makeTable() {
    // Value initialization leaves the entries not assigned below null, so a caller can use only
    // the functions set here.
    SecurityFunctionTableW table{};
    table.dwVersion = SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION;
    table.EnumerateSecurityPackagesW = &enumerateSecurityPackages;
    table.AcquireCredentialsHandleW = &acquireCredentialsHandle;
    table.FreeCredentialsHandle = &freeCredentialsHandle;
    table.InitializeSecurityContextW = &initializeSecurityContext;
    table.DeleteSecurityContext = &deleteSecurityContext;
    table.FreeContextBuffer = &freeContextBuffer;
    return table;
}

}  // namespace

namespace zelvor {
namespace platform {
namespace sim {
namespace security {

PSecurityFunctionTableW SEC_ENTRY InitSecurityInterfaceW() {
    const Entered call = host().enter("InitSecurityInterfaceW", {});
    if (call.stops()) {
        return call.fail(static_cast<PSecurityFunctionTableW>(nullptr));
    }
    // Built once, on the first call that is not stopped. Being static, it keeps the pointer valid
    // after the return, and later callers share the same table.
    static SecurityFunctionTableW table = makeTable();
    // Only a planted 0 makes sense: the caller calls through what it gets.
    return call.result(&table);
}

}  // namespace security
}  // namespace sim
}  // namespace platform
}  // namespace zelvor
