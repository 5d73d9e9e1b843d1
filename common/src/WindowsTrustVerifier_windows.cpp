/*
 * Decides whether an open file is signed and trusted and gathers its signing certificates. One
 * TrustState per process holds wintrust's functions and a catalog administrator context; the first
 * constructor fills it, and after a failed set-up both checks return false at once.
 * collectCertInfo tries the signature inside the file, then a catalog found by the file's hash.
 * Each check keeps two answers apart: the provider's verdict goes to `trusted`, while the return
 * value tells whether the list holds a certificate. Both hand an opened certificate store to
 * populateCertFields.
 */
#include "WindowsTrustVerifier.hpp"

#include <imagehlp.h>
#include <mscat.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <boost/make_shared.hpp>
#include <cstdio>
#include <vector>

#include "Logging.hpp"
#include "SystemLibrary.hpp"

#if defined(ZELVOR_TEST_SEAMS)
#include "ProcessState.hpp"
#endif

namespace zelvor {
namespace common {

namespace {

// The trust functions, looked up once for the whole process.
struct TrustState {
    bool initialised = false;
    // True only once all seven functions and the context are there. Both checks test it before
    // they call through the pointers below.
    bool available = false;
    HMODULE library = nullptr;
    decltype(&::CryptCATAdminCalcHashFromFileHandle) calcHash = nullptr;
    decltype(&::CryptCATAdminAcquireContext) acquireContext = nullptr;
    decltype(&::CryptCATAdminReleaseContext) releaseContext = nullptr;
    decltype(&::CryptCATAdminEnumCatalogFromHash) enumCatalog = nullptr;
    decltype(&::CryptCATAdminReleaseCatalogContext) releaseCatalog = nullptr;
    decltype(&::CryptCATCatalogInfoFromContext) catalogInfo = nullptr;
    decltype(&::WinVerifyTrust) verifyTrust = nullptr;
    HCATADMIN context = nullptr;
};

// A function-local static is built on first use, so a verifier constructed during static
// initialisation finds it ready.
TrustState& state() {
    static TrustState s;
    return s;
}

// Leaves `function` null when the library has no such export. The step through void (*)() avoids
// GCC's warning about casts between unlike function types.
template <class F>
bool lookUp(HMODULE library, const char* name, F& function) {
    function = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
    return function != nullptr;
}

void setUp() {
    TrustState& s = state();
    // Set before anything can fail, so a failed set-up is not repeated, nor its warning logged
    // again, by later verifiers.
    s.initialised = true;
#if defined(ZELVOR_TEST_SEAMS)
    platform::on_process_state_reset(&WindowsTrustVerifier::forgetProcessState);
#endif
    // From the system directory alone: a wintrust.dll planted beside the
    // program must never be loaded in its place.
    s.library = load_system_library(L"wintrust.dll");
    if (s.library == nullptr) {
        LOG_WARN("Failed to load wintrust library. This is unexpected");
        return;
    }
    // The single & is deliberate in effect: unlike &&, it runs every lookup even after one has
    // failed.
    const bool found = lookUp(s.library, "CryptCATAdminCalcHashFromFileHandle", s.calcHash) &
                       lookUp(s.library, "CryptCATAdminAcquireContext", s.acquireContext) &
                       lookUp(s.library, "CryptCATAdminReleaseContext", s.releaseContext) &
                       lookUp(s.library, "CryptCATAdminEnumCatalogFromHash", s.enumCatalog) &
                       lookUp(s.library, "CryptCATAdminReleaseCatalogContext", s.releaseCatalog) &
                       lookUp(s.library, "CryptCATCatalogInfoFromContext", s.catalogInfo) &
                       lookUp(s.library, "WinVerifyTrust", s.verifyTrust);
    if (!found) {
        LOG_INFO("One or more crypt functions unavailable. No trust fields will be evaluated");
        // Pointers already found stay in the state after the library goes, but `available` is
        // still false, so no check calls through them.
        FreeLibrary(s.library);
        s.library = nullptr;
        return;
    }
    if (!s.acquireContext(&s.context, nullptr, 0)) {
        LOG_WARN("Failed CryptCATAdminAcquireContext. No trust fields will be evaulated");
        FreeLibrary(s.library);
        s.library = nullptr;
        return;
    }
    LOG_INFO("Windows Trust Functions are available");
    s.available = true;
}

// The trust provider's verdict, its state closed whatever it was.
LONG verify(WINTRUST_DATA& data) {
    // The verify call leaves provider state attached to `data`; the second call, with the close
    // action, frees it. Only the first result is the verdict, so it is kept before the second
    // call.
    static GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    const LONG result = state().verifyTrust(nullptr, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    state().verifyTrust(nullptr, &action, &data);
    return result;
}

WINTRUST_DATA trustData(DWORD choice) {
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(WINTRUST_DATA);
    // No dialog may appear, whatever the verdict, and revocation is not looked up.
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = choice;
    data.dwProvFlags = 0;
    return data;
}

// The checks share one handle with the caller and with each other, so its file pointer may stand
// anywhere; each check starts from offset 0.
void rewind(const WindowsFileHandle& file) {
    SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
}

// "yyyy-MM-ddTHH:mm:ssZ" of a certificate time, which is UTC; empty when it
// cannot be converted.
std::string timeText(const FILETIME& time) {
    SYSTEMTIME parts;
    if (!FileTimeToSystemTime(&time, &parts)) {
        return "";
    }
    // A four-digit year gives 20 characters and the NUL; even the five-digit years a SYSTEMTIME
    // can hold still fit.
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", parts.wYear, parts.wMonth,
                  parts.wDay, parts.wHour, parts.wMinute, parts.wSecond);
    return text;
}

}  // namespace

WindowsTrustVerifier::WindowsTrustVerifier() {
    if (!state().initialised) {
        setUp();
    }
}

#if defined(ZELVOR_TEST_SEAMS)
void WindowsTrustVerifier::forgetProcessState() {
    TrustState& s = state();
    // The context goes first, since releaseContext points into the library freed below.
    // `available` implies an acquired context.
    if (s.available) {
        s.releaseContext(s.context, 0);
    }
    if (s.library != nullptr) {
        FreeLibrary(s.library);
    }
    // Clears `initialised` as well, so the next constructor runs setUp again.
    s = TrustState();
}
#endif

void WindowsTrustVerifier::collectCertInfo(const std::wstring& path, const WindowsFileHandle& file,
                                           bool& trusted, bool& isSigned,
                                           const CertificateFieldsList::Ptr& certificates) const {
    isSigned = collectEmbeddedCertInfo(path, file, trusted, certificates);
    // The second check follows from a missing certificate, not from a failed verdict: a file with
    // an untrusted embedded signature keeps that verdict and no catalog is searched.
    if (!isSigned) {
        isSigned = collectCatalogCertInfo(path, file, trusted, certificates);
    }
}

bool WindowsTrustVerifier::collectEmbeddedCertInfo(
    const std::wstring& path, const WindowsFileHandle& file, bool& trusted,
    const CertificateFieldsList::Ptr& certificates) const {
    if (!state().available) {
        return false;
    }
    rewind(file);
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(WINTRUST_FILE_INFO);
    fileInfo.pcwszFilePath = path.c_str();
    fileInfo.hFile = file.get();
    fileInfo.pgKnownSubject = nullptr;
    WINTRUST_DATA data = trustData(WTD_CHOICE_FILE);
    data.pFile = &fileInfo;
    // Zero is the provider's only success value. The assignment runs for a bad verdict too, and
    // listing goes on either way, so an untrusted signature still shows its certificates.
    trusted = verify(data) == 0;
    if (trusted) {
        LOG_DEBUG("File verifies according to embedded cert");
    }

    DWORD count = 0;
    if (!ImageEnumerateCertificates(file.get(), CERT_SECTION_TYPE_ANY, &count, nullptr, 0)) {
        return false;
    }
    LOG_TRACE("There are " << count << " embedded certificates");
    for (DWORD index = 0; index < count; ++index) {
        DWORD size = 0;
        // With no buffer the call is expected to fail while reporting the size it needs, so only a
        // failure that leaves `size` at 0 counts as an error. One unreadable entry is skipped and
        // the rest are still read.
        if (!ImageGetCertificateData(file.get(), index, nullptr, &size) && size == 0) {
            LOG_WARN("Failed to fetch cert " << index << " data length. Error=" << GetLastError());
            continue;
        }
        // A whole WIN_CERTIFICATE header at least, so its fields can be read.
        std::vector<BYTE> buffer(std::max<size_t>(size, sizeof(WIN_CERTIFICATE)));
        LPWIN_CERTIFICATE certificate = reinterpret_cast<LPWIN_CERTIFICATE>(buffer.data());
        // The eight bytes are the fixed header: length (4), revision (2) and type (2). Rejecting
        // less keeps the unsigned `size - 8` below from wrapping round.
        if (!ImageGetCertificateData(file.get(), index, certificate, &size) || size < 8) {
            LOG_WARN("Failed to fetch cert " << index << " data. Error=" << GetLastError());
            continue;
        }
        // Only this type carries a PKCS #7 message, which is what the store provider below can
        // open.
        if (certificate->wCertificateType != WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
            LOG_INFO("Unsupported certificate type: " << certificate->wCertificateType);
            continue;
        }
        // The message is what follows the header: an entry of 1008 bytes gives 1000 bytes from
        // bCertificate on. The blob points into `buffer`, which lives until the end of this round.
        CRYPT_DATA_BLOB message = {size - 8, certificate->bCertificate};
        const WindowsCertificateStoreHandle store(CertOpenStore(
            CERT_STORE_PROV_PKCS7, PKCS_7_ASN_ENCODING | X509_ASN_ENCODING, 0, 0, &message));
        if (store.get() == nullptr) {
            LOG_WARN("Failed to open certificate store");
            continue;
        }
        populateCertFields(store.get(), certificates);
    }
    // Looks at the whole list, not just at what this call added, so callers pass in an empty list.
    return !certificates->empty();
}

bool WindowsTrustVerifier::collectCatalogCertInfo(
    const std::wstring& path, const WindowsFileHandle& file, bool& trusted,
    const CertificateFieldsList::Ptr& certificates) const {
    const TrustState& s = state();
    // The early returns from here to the verification leave `trusted` as the caller, or the
    // embedded check before this one, set it.
    if (!s.available) {
        return false;
    }
    LOG_TRACE("Checking catalog info");
    rewind(file);
    DWORD hashSize = 0;
    // Asks for the hash length only; the second call fills a buffer of that length.
    if (!s.calcHash(file.get(), &hashSize, nullptr, 0) || hashSize == 0) {
        return false;
    }
    std::vector<BYTE> hash(hashSize);
    if (!s.calcHash(file.get(), &hashSize, hash.data(), 0) || hashSize == 0) {
        return false;
    }
    // The null last argument starts the search afresh, so the first catalog listing the hash is
    // the one used.
    const HCATINFO catalog = s.enumCatalog(s.context, hash.data(), hashSize, 0, nullptr);
    if (catalog == nullptr) {
        LOG_DEBUG("No catalog found for file");
        return false;
    }
    CATALOG_INFO info = {};
    info.cbStruct = sizeof(CATALOG_INFO);
    const BOOL pathFound = s.catalogInfo(catalog, &info, 0);
    // `info` holds its own copy of the path, so the catalog can go back now, before the result is
    // tested, and no return below has to release it.
    s.releaseCatalog(s.context, catalog, 0);
    if (!pathFound) {
        return false;
    }

    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring memberTag;
    // Two digits per byte, high half first: 0x4f becomes "4f", and a 20-byte hash gives a
    // 40-character tag.
    for (DWORD i = 0; i < hashSize; ++i) {
        memberTag += kDigits[hash[i] >> 4];
        memberTag += kDigits[hash[i] & 0x0F];
    }
    LOG_DEBUG("Member Tag is: " << wstring_log_msg(memberTag));

    WINTRUST_CATALOG_INFO catalogInfo = {};
    catalogInfo.cbStruct = sizeof(WINTRUST_CATALOG_INFO);
    catalogInfo.dwCatalogVersion = 0;
    // The structure borrows the path, the tag and the hash buffer, all locals that outlive the
    // verify call.
    catalogInfo.pcwszCatalogFilePath = info.wszCatalogFile;
    catalogInfo.pcwszMemberTag = memberTag.c_str();
    catalogInfo.pcwszMemberFilePath = path.c_str();
    catalogInfo.hMemberFile = nullptr;
    catalogInfo.pbCalculatedFileHash = hash.data();
    catalogInfo.cbCalculatedFileHash = hashSize;
    catalogInfo.pcCatalogContext = nullptr;
    WINTRUST_DATA data = trustData(WTD_CHOICE_CATALOG);
    data.pCatalog = &catalogInfo;
    trusted = verify(data) == 0;
    if (trusted) {
        LOG_DEBUG("File verifies according to catalog");
    }

    // The verdict is already stored, so a catalog file that cannot be queried returns false
    // without touching `trusted`. Of all the outputs only the certificate store is requested.
    HCERTSTORE storeValue = nullptr;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, info.wszCatalogFile,
                          CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                          0, nullptr, nullptr, nullptr, &storeValue, nullptr, nullptr)) {
        return false;
    }
    const WindowsCertificateStoreHandle store(storeValue);
    populateCertFields(store.get(), certificates);
    return !certificates->empty();
}

void WindowsTrustVerifier::populateCertFields(HCERTSTORE store,
                                              const CertificateFieldsList::Ptr& certificates) {
    static const char kDigits[] = "0123456789abcdef";
    PCCERT_CONTEXT certificate = nullptr;
    // Each call frees the context it is given, the last one included.
    while ((certificate = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                     0, CERT_FIND_ANY, nullptr, certificate)) !=
           nullptr) {
        CommonCertificateFields fields;
        if (certificate->pCertInfo != nullptr) {
            CERT_NAME_BLOB& subjectName = certificate->pCertInfo->Subject;
            // The first call only measures; the second writes into a buffer of that length. A name
            // that cannot be converted leaves `subject` unset but the certificate is still listed.
            const DWORD length =
                CertNameToStrA(X509_ASN_ENCODING, &subjectName, CERT_X500_NAME_STR, nullptr, 0);
            // The length counts the terminating NUL: 1 is an empty name.
            if (length > 1) {
                std::vector<char> text(length);
                CertNameToStrA(X509_ASN_ENCODING, &subjectName, CERT_X500_NAME_STR, text.data(),
                               length);
                fields.subject = std::string(text.data());
                LOG_DEBUG("Added subject: " << *fields.subject);
            }
            const CRYPT_INTEGER_BLOB& serialNumber = certificate->pCertInfo->SerialNumber;
            std::string serial;
            // The integer is stored least significant byte first, so it is read backwards: bytes
            // 2c 1b 0a give "0a 1b 2c ". Counting from cbData to 1 and indexing with i - 1 avoids
            // an unsigned index passing below zero, and handles an empty number.
            for (DWORD i = serialNumber.cbData; i > 0; --i) {
                serial += kDigits[serialNumber.pbData[i - 1] >> 4];
                serial += kDigits[serialNumber.pbData[i - 1] & 0x0F];
                serial += ' ';
            }
            fields.serial = serial;
            LOG_DEBUG("Added serial: " << serial);
            fields.notBefore = timeText(certificate->pCertInfo->NotBefore);
            fields.notAfter = timeText(certificate->pCertInfo->NotAfter);
        }
        // Added even when no details were there, so the list keeps one entry per certificate and
        // its emptiness still tells whether the store held one.
        certificates->push_back(fields);
    }
}

}  // namespace common
}  // namespace zelvor
