/*
 * Declares what a caller needs to read and judge the signature of an image file. A signature
 * embedded in the file is listed with ImageEnumerateCertificates and copied out with
 * ImageGetCertificateData, while one kept in a catalog is found through the file's hash. For the
 * catalog path the order is to acquire a context, hash the file, look up the catalog and read its
 * path, then release the catalog before the context. Both paths can end in WinVerifyTrust, which
 * takes a WINTRUST_DATA pointing to either the file or the catalog description.
 */
#pragma once
// Signatures of image files: the certificate table (imagehlp), the trust
// provider and the catalog administrator (wintrust, loaded at run time).

#include "zwin/base.h"
#include "zwin/crypto.h"

// imagehlp.h
typedef struct _WIN_CERTIFICATE {
    // Counts the whole record, header included: the three fields before bCertificate take 4 + 2 +
    // 2 = 8 bytes, so 1000 bytes of signature give 1008.
    DWORD dwLength;
    WORD wRevision;
    WORD wCertificateType;
    BYTE bCertificate[1];
} WIN_CERTIFICATE, *LPWIN_CERTIFICATE;

#define WIN_CERT_REVISION_2_0 0x0200
#define WIN_CERT_TYPE_X509 0x0001
#define WIN_CERT_TYPE_PKCS_SIGNED_DATA 0x0002
#define CERT_SECTION_TYPE_ANY 0xFF

BOOL WINAPI ImageEnumerateCertificates(HANDLE FileHandle, WORD TypeFilter, PDWORD CertificateCount,
                                       PDWORD Indices, DWORD IndexCount);
BOOL WINAPI ImageGetCertificateData(HANDLE FileHandle, DWORD CertificateIndex,
                                    LPWIN_CERTIFICATE Certificate, PDWORD RequiredLength);

// wintrust.h
#define WINTRUST_ACTION_GENERIC_VERIFY_V2                 \
    {                                                     \
        0xaac56b, 0xcd44, 0x11d0, {                       \
            0x8c, 0xc2, 0x0, 0xc0, 0x4f, 0xc2, 0x95, 0xee \
        }                                                 \
    }

typedef HANDLE HCATADMIN;
typedef HANDLE HCATINFO;

typedef struct WINTRUST_FILE_INFO_ {
    DWORD cbStruct;
    LPCWSTR pcwszFilePath;
    HANDLE hFile;
    GUID* pgKnownSubject;
} WINTRUST_FILE_INFO, *PWINTRUST_FILE_INFO;

typedef struct WINTRUST_CATALOG_INFO_ {
    DWORD cbStruct;
    DWORD dwCatalogVersion;
    LPCWSTR pcwszCatalogFilePath;
    LPCWSTR pcwszMemberTag;
    LPCWSTR pcwszMemberFilePath;
    HANDLE hMemberFile;
    BYTE* pbCalculatedFileHash;
    DWORD cbCalculatedFileHash;
    const void* pcCatalogContext;
    HCATADMIN hCatAdmin;
} WINTRUST_CATALOG_INFO, *PWINTRUST_CATALOG_INFO;

typedef struct _WINTRUST_DATA {
    DWORD cbStruct;
    LPVOID pPolicyCallbackData;
    LPVOID pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    // Says which member of the union below is valid, 1 for pFile and 2 for pCatalog; a mismatch
    // would have one structure read as the other.
    DWORD dwUnionChoice;
    union {
        struct WINTRUST_FILE_INFO_* pFile;
        struct WINTRUST_CATALOG_INFO_* pCatalog;
    };
    DWORD dwStateAction;
    // Set by a call with WTD_STATEACTION_VERIFY and needed again by the one with
    // WTD_STATEACTION_CLOSE, which frees it; keep the structure between the two.
    HANDLE hWVTStateData;
    WCHAR* pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
} WINTRUST_DATA, *PWINTRUST_DATA;

#define WTD_UI_ALL 1
#define WTD_UI_NONE 2
#define WTD_REVOKE_NONE 0x00000000
#define WTD_REVOKE_WHOLECHAIN 0x00000001
#define WTD_CHOICE_FILE 1
#define WTD_CHOICE_CATALOG 2
#define WTD_STATEACTION_IGNORE 0x00000000
#define WTD_STATEACTION_VERIFY 0x00000001
#define WTD_STATEACTION_CLOSE 0x00000002

#define TRUST_E_NOSIGNATURE ((HRESULT)0x800B0100L)
#define TRUST_E_SUBJECT_FORM_UNKNOWN ((HRESULT)0x800B0003L)
#define TRUST_E_BAD_DIGEST ((HRESULT)0x80096010L)
#define CERT_E_UNTRUSTEDROOT ((HRESULT)0x800B0109L)

// Zero means the signature was accepted, so the result must not be tested like a BOOL.
LONG WINAPI WinVerifyTrust(HWND hwnd, GUID* pgActionID, LPVOID pWVTData);

// mscat.h
typedef struct CATALOG_INFO_ {
    DWORD cbStruct;
    WCHAR wszCatalogFile[MAX_PATH];
} CATALOG_INFO;

BOOL WINAPI CryptCATAdminAcquireContext(HCATADMIN* phCatAdmin, const GUID* pgSubsystem,
                                        DWORD dwFlags);
BOOL WINAPI CryptCATAdminReleaseContext(HCATADMIN hCatAdmin, DWORD dwFlags);
BOOL WINAPI CryptCATAdminCalcHashFromFileHandle(HANDLE hFile, DWORD* pcbHash, BYTE* pbHash,
                                                DWORD dwFlags);
HCATINFO WINAPI CryptCATAdminEnumCatalogFromHash(HCATADMIN hCatAdmin, BYTE* pbHash, DWORD cbHash,
                                                 DWORD dwFlags, HCATINFO* phPrevCatInfo);
BOOL WINAPI CryptCATAdminReleaseCatalogContext(HCATADMIN hCatAdmin, HCATINFO hCatInfo,
                                               DWORD dwFlags);
BOOL WINAPI CryptCATCatalogInfoFromContext(HCATINFO hCatInfo, CATALOG_INFO* psCatInfo,
                                           DWORD dwFlags);
