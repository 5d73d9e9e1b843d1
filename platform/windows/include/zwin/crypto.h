/*
 * Covers two jobs: hashing data through a provider, and reading the certificates of a PKCS #7
 * message. Hashing runs in a fixed order: acquire a context, create a hash on it, feed it data,
 * read the digest, then destroy the hash before releasing its context. Certificates come from a
 * store opened by CertOpenStore or CryptQueryObject, are walked with CertFindCertificateInStore
 * and have their names turned into text by CertNameToStrA, and the store is closed last. A BOOL
 * result of FALSE leaves the reason in the last error.
 */
#pragma once
// CryptoAPI contexts and hashes, certificate stores: acquiring, hashing and
// releasing.

#include "zwin/base.h"

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTHASH;
typedef ULONG_PTR HCRYPTKEY;
typedef unsigned int ALG_ID;
typedef void* HCERTSTORE;

// Forcing the close frees certificate contexts still held, so pointers into them dangle; the check
// flag instead makes the close report that some were outstanding.
#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002

#define PROV_RSA_FULL 1
#define PROV_RSA_AES 24
// Asks for a context without stored keys, which is enough for hashing; the container name is then
// null.
#define CRYPT_VERIFYCONTEXT 0xF0000000u

#define CALG_MD5 0x00008003
#define CALG_SHA1 0x00008004
#define CALG_SHA_256 0x0000800c

#define HP_ALGID 0x0001
#define HP_HASHVAL 0x0002
#define HP_HASHSIZE 0x0004

// These are negative as HRESULT while the last error is a DWORD, so cast one side before comparing
// them.
#define NTE_BAD_HASH ((HRESULT)0x80090002L)
#define NTE_BAD_ALGID ((HRESULT)0x80090008L)
#define NTE_BAD_FLAGS ((HRESULT)0x80090009L)
#define NTE_BAD_HASH_STATE ((HRESULT)0x8009000CL)
#define NTE_BAD_KEYSET ((HRESULT)0x80090016L)
#define NTE_BAD_PROV_TYPE ((HRESULT)0x80090014L)

BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider,
                                 DWORD dwProvType, DWORD dwFlags);
BOOL WINAPI CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                            HCRYPTHASH* phHash);
BOOL WINAPI CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
// pdwDataLen carries the buffer's size in and the bytes written out. HP_HASHSIZE gives the
// digest's length as a DWORD (16 for MD5, 20 for SHA-1, 32 for SHA-256). Reading HP_HASHVAL
// finishes the hash, so CryptHashData fails on it afterwards.
BOOL WINAPI CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                              DWORD dwFlags);

BOOL WINAPI CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
BOOL WINAPI CryptDestroyHash(HCRYPTHASH hHash);
BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);

// Certificates: stores over a PKCS #7 message, their certificates and names.
typedef ULONG_PTR HCRYPTPROV_LEGACY;
typedef void* HCRYPTMSG;

typedef struct _CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, CERT_NAME_BLOB, *PCERT_NAME_BLOB, CRYPT_DATA_BLOB,
    *PCRYPT_DATA_BLOB, CRYPT_OBJID_BLOB, *PCRYPT_OBJID_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER, *PCRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    // Bits of the last byte that do not count: cbData 2 with cUnusedBits 3 is a string of 13 bits.
    DWORD cUnusedBits;
} CRYPT_BIT_BLOB, *PCRYPT_BIT_BLOB;

typedef struct _CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

typedef struct _CERT_EXTENSION* PCERT_EXTENSION;

typedef struct _CERT_INFO {
    DWORD dwVersion;
    // To print the usual form, walk the bytes from the end: 34 12 reads as 1234.
    CRYPT_INTEGER_BLOB SerialNumber;  // least significant byte first
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    // The decoded fields belong to the context, so copy what must outlive it.
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000
// A small number passed as a pointer to name a built-in provider; it must not be read as a string.
#define CERT_STORE_PROV_PKCS7 (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(5)))
#define CERT_FIND_ANY 0
#define CERT_X500_NAME_STR 3
#define CERT_QUERY_OBJECT_FILE 0x00000001
// An expected-type flag is one bit at the position of the type's number: content type 10 gives
// 1024, format type 1 gives 2.
#define CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED (1 << 10)
#define CERT_QUERY_FORMAT_FLAG_BINARY (1 << 1)
#define CRYPT_E_NOT_FOUND ((HRESULT)0x80092004L)
#define CRYPT_E_NO_MATCH ((HRESULT)0x80092009L)
#define CRYPT_E_ASN1_BADTAG ((HRESULT)0x8009310BL)

HCERTSTORE WINAPI CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                                HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void* pvPara);
// Frees the previous context it is given; null with CRYPT_E_NOT_FOUND after
// the last certificate.
PCCERT_CONTEXT WINAPI CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                 DWORD dwFindFlags, DWORD dwFindType,
                                                 const void* pvFindPara,
                                                 PCCERT_CONTEXT pPrevCertContext);
// Needed when a search loop is left early; a loop run to its end has had its contexts freed by the
// search itself.
BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
// The length with the terminating NUL; 1 (the NUL alone) when it fails.
DWORD WINAPI CertNameToStrA(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType,
                            LPSTR psz, DWORD csz);
BOOL WINAPI CryptQueryObject(DWORD dwObjectType, const void* pvObject,
                             DWORD dwExpectedContentTypeFlags, DWORD dwExpectedFormatTypeFlags,
                             DWORD dwFlags, DWORD* pdwMsgAndCertEncodingType, DWORD* pdwContentType,
                             DWORD* pdwFormatType, HCERTSTORE* phCertStore, HCRYPTMSG* phMsg,
                             const void** ppvContext);
