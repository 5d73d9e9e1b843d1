#pragma once
// The security-support interface: security packages, credentials, security
// contexts and the token buffers they exchange. Its functions are reached
// through the table that InitSecurityInterfaceW of the system's
// security.dll gives; this header declares no function to link against.

#include "zwin/base.h"

#define SEC_ENTRY WINAPI

typedef LONG SECURITY_STATUS;
typedef WCHAR SEC_WCHAR;

// Status codes: successes, then failures.
#define SEC_E_OK (static_cast<SECURITY_STATUS>(0x00000000L))
#define SEC_I_CONTINUE_NEEDED (static_cast<SECURITY_STATUS>(0x00090312L))
#define SEC_E_INSUFFICIENT_MEMORY (static_cast<SECURITY_STATUS>(0x80090300L))
#define SEC_E_INVALID_HANDLE (static_cast<SECURITY_STATUS>(0x80090301L))
#define SEC_E_UNSUPPORTED_FUNCTION (static_cast<SECURITY_STATUS>(0x80090302L))
#define SEC_E_TARGET_UNKNOWN (static_cast<SECURITY_STATUS>(0x80090303L))
#define SEC_E_INTERNAL_ERROR (static_cast<SECURITY_STATUS>(0x80090304L))
#define SEC_E_SECPKG_NOT_FOUND (static_cast<SECURITY_STATUS>(0x80090305L))
#define SEC_E_NOT_OWNER (static_cast<SECURITY_STATUS>(0x80090306L))
#define SEC_E_INVALID_TOKEN (static_cast<SECURITY_STATUS>(0x80090308L))
#define SEC_E_LOGON_DENIED (static_cast<SECURITY_STATUS>(0x8009030CL))
#define SEC_E_UNKNOWN_CREDENTIALS (static_cast<SECURITY_STATUS>(0x8009030DL))
#define SEC_E_NO_CREDENTIALS (static_cast<SECURITY_STATUS>(0x8009030EL))
#define SEC_E_OUT_OF_SEQUENCE (static_cast<SECURITY_STATUS>(0x80090310L))
#define SEC_E_NO_AUTHENTICATING_AUTHORITY (static_cast<SECURITY_STATUS>(0x80090311L))
#define SEC_E_BUFFER_TOO_SMALL (static_cast<SECURITY_STATUS>(0x80090321L))
#define SEC_E_WRONG_PRINCIPAL (static_cast<SECURITY_STATUS>(0x80090322L))

// What the credentials are for.
#define SECPKG_CRED_OUTBOUND 0x00000002

// Context requirements a client asks for.
#define ISC_REQ_DELEGATE 0x00000001
#define ISC_REQ_REPLAY_DETECT 0x00000004
#define ISC_REQ_SEQUENCE_DETECT 0x00000008
#define ISC_REQ_CONFIDENTIALITY 0x00000010
#define ISC_REQ_PROMPT_FOR_CREDS 0x00000040
#define ISC_REQ_ALLOCATE_MEMORY 0x00000100
#define ISC_REQ_CONNECTION 0x00000800

// Byte order of the data the caller hands over.
#define SECURITY_NATIVE_DREP 0x00000010

#define SECBUFFER_VERSION 0
#define SECBUFFER_TOKEN 2

// A handle of the interface: two words whose meaning is the package's.
typedef struct _SecHandle {
    ULONG_PTR dwLower;
    ULONG_PTR dwUpper;
} SecHandle, *PSecHandle;

typedef SecHandle CredHandle;
typedef PSecHandle PCredHandle;
typedef SecHandle CtxtHandle;
typedef PSecHandle PCtxtHandle;

// Expiry times, in 100-nanosecond units since 1601.
typedef LARGE_INTEGER TimeStamp, *PTimeStamp;

// The platform's unsigned long has 32 bits: ULONG here.
typedef struct _SecBuffer {
    ULONG cbBuffer;
    ULONG BufferType;
    void* pvBuffer;
} SecBuffer, *PSecBuffer;

typedef struct _SecBufferDesc {
    ULONG ulVersion;
    ULONG cBuffers;
    PSecBuffer pBuffers;
} SecBufferDesc, *PSecBufferDesc;

typedef struct _SecPkgInfoW {
    ULONG fCapabilities;
    WORD wVersion;
    WORD wRPCID;
    ULONG cbMaxToken;
    SEC_WCHAR* Name;
    SEC_WCHAR* Comment;
} SecPkgInfoW, *PSecPkgInfoW;

typedef void(SEC_ENTRY* SEC_GET_KEY_FN)(void* Arg, void* Principal, ULONG KeyVer, void** Key,
                                        SECURITY_STATUS* Status);

typedef SECURITY_STATUS(SEC_ENTRY* ENUMERATE_SECURITY_PACKAGES_FN_W)(ULONG* pcPackages,
                                                                     PSecPkgInfoW* ppPackageInfo);
typedef SECURITY_STATUS(SEC_ENTRY* ACQUIRE_CREDENTIALS_HANDLE_FN_W)(
    SEC_WCHAR* pszPrincipal, SEC_WCHAR* pszPackage, ULONG fCredentialUse, void* pvLogonId,
    void* pAuthData, SEC_GET_KEY_FN pGetKeyFn, void* pvGetKeyArgument, PCredHandle phCredential,
    PTimeStamp ptsExpiry);
typedef SECURITY_STATUS(SEC_ENTRY* FREE_CREDENTIALS_HANDLE_FN)(PCredHandle phCredential);
typedef SECURITY_STATUS(SEC_ENTRY* INITIALIZE_SECURITY_CONTEXT_FN_W)(
    PCredHandle phCredential, PCtxtHandle phContext, SEC_WCHAR* pszTargetName, ULONG fContextReq,
    ULONG Reserved1, ULONG TargetDataRep, PSecBufferDesc pInput, ULONG Reserved2,
    PCtxtHandle phNewContext, PSecBufferDesc pOutput, ULONG* pfContextAttr, PTimeStamp ptsExpiry);
typedef SECURITY_STATUS(SEC_ENTRY* DELETE_SECURITY_CONTEXT_FN)(PCtxtHandle phContext);
typedef SECURITY_STATUS(SEC_ENTRY* FREE_CONTEXT_BUFFER_FN)(PVOID pvContextBuffer);

// The table of the interface's functions, in the platform's order. Entries
// the set never calls are plain pointers, kept so the rest lie where the
// platform puts them; the layer leaves them null.
typedef struct _SECURITY_FUNCTION_TABLE_W {
    ULONG dwVersion;
    ENUMERATE_SECURITY_PACKAGES_FN_W EnumerateSecurityPackagesW;
    PVOID QueryCredentialsAttributesW;
    ACQUIRE_CREDENTIALS_HANDLE_FN_W AcquireCredentialsHandleW;
    FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
    PVOID Reserved2;
    INITIALIZE_SECURITY_CONTEXT_FN_W InitializeSecurityContextW;
    PVOID AcceptSecurityContext;
    PVOID CompleteAuthToken;
    DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext;
    PVOID ApplyControlToken;
    PVOID QueryContextAttributesW;
    PVOID ImpersonateSecurityContext;
    PVOID RevertSecurityContext;
    PVOID MakeSignature;
    PVOID VerifySignature;
    FREE_CONTEXT_BUFFER_FN FreeContextBuffer;
    PVOID QuerySecurityPackageInfoW;
    PVOID Reserved3;
    PVOID Reserved4;
    PVOID ExportSecurityContext;
    PVOID ImportSecurityContextW;
    PVOID AddCredentialsW;
    PVOID Reserved8;
    PVOID QuerySecurityContextToken;
    PVOID EncryptMessage;
    PVOID DecryptMessage;
    PVOID SetContextAttributesW;
    PVOID SetCredentialsAttributesW;
    PVOID ChangeAccountPasswordW;
    PVOID QueryContextAttributesExW;
    PVOID QueryCredentialsAttributesExW;
} SecurityFunctionTableW, *PSecurityFunctionTableW;

#define SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION 1

// The export of security.dll, looked up by name with GetProcAddress.
typedef PSecurityFunctionTableW(SEC_ENTRY* INIT_SECURITY_INTERFACE_W)(void);
