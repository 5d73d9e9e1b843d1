// Signatures on the simulated host, checked for real with OpenSSL: the
// certificate table of an image file, certificate stores over its PKCS #7
// messages, the trust provider (the image's digest and the signature's
// chain to a root the host trusts) and the catalog administrator (the
// host's catalogs by the SHA-1 of a file's content).
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "SimInternal.hpp"
#include "Text.hpp"

using namespace zelvor::platform::sim;

namespace {

// Lets a unique_ptr own a parsed message, so that every early return in the checks below frees it.
// Pointers taken from inside the message, such as its content or its certificates, are valid only
// while the owner lives.
struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
typedef std::unique_ptr<PKCS7, Pkcs7Free> Pkcs7Ptr;

// Some CRYPT_E_ codes are HRESULTs, which are signed, while the error of a failing call is a
// DWORD. The cast keeps all 32 bits.
DWORD code(HRESULT status) {
    return static_cast<DWORD>(status);
}

// Gives the lowercase form in which a catalog's member hashes are compared, so a hash from a
// caller can be looked up as a plain string.
std::string hexOf(const unsigned char* bytes, size_t size) {
    return hex_of(std::string(reinterpret_cast<const char*>(bytes), size));
}

// The whole content of an open file of the host; false when the handle is
// not an open file.
bool contentOf(HANDLE handle, std::string& bytes) {
    const auto file = host().resources.object<FileObject>(value_of(handle), HandleKind::File);
    if (!file) {
        return false;
    }
    // The buffer is emptied first, so what the caller had in it never mixes with the file's
    // content. After a failed read it may hold the part read so far, which is why callers look at
    // the result before the bytes.
    bytes.clear();
    char buffer[65536];
    off_t offset = 0;
    while (true) {
        // pread takes its own offset, so the position of the caller's handle stays where it was,
        // and hashing or verifying a file does not disturb reads made through the same handle. A
        // read may return less than the buffer holds; only a result of 0 means the end of the
        // file.
        const ssize_t got = ::pread(file->fd, buffer, sizeof buffer, offset);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        bytes.append(buffer, static_cast<size_t>(got));
        offset += got;
    }
}

// The counterpart of contentOf for callers that have a Windows path instead of a handle. The host
// maps the path to a real file first; false means that this file could not be opened. An empty
// file gives true and no bytes.
bool contentOfPath(const std::string& windowsPath, std::string& bytes) {
    std::ifstream in(host().files.hostPath(windowsPath), std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Copies the four bytes instead of casting the pointer, since an offset in a file need not be
// aligned. The value comes out in the machine's own byte order, so the little-endian fields of an
// image read correctly on a little-endian machine. The caller must make sure that offset + 4 lies
// within the bytes; nothing is checked here.
uint32_t le32(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Where an image file keeps its checksum, its certificate table's directory
// entry and the table itself; false for a file that is no PE image.
struct ImageLayout {
    // All four values count from the start of the file, the table's offset included: unlike other
    // directory entries, this one holds a file offset and not a virtual address.
    size_t checksum;
    size_t directoryEntry;
    uint32_t tableOffset;
    uint32_t tableSize;
};

// Follows the offset stored at byte 60 to the PE header, then picks the position of the data
// directories by the optional header's magic, as the 64-bit form has 16 more bytes ahead of them.
// With the header at 128 and magic 0x20b, the optional header starts at 152, the checksum is at
// 216, the directories start at 264 and the certificate entry, the fifth of 8 bytes each, is at
// 296.
bool layoutOf(const std::string& bytes, ImageLayout& layout) {
    // The offset read next takes up bytes 60 to 63.
    if (bytes.size() < 64) {
        return false;
    }
    const uint32_t peOffset = le32(bytes, 60);
    // The first comparison must come before the subtraction, which would wrap for an offset past
    // the end. The 24 bytes are the signature and the file header, and the 2 after them are the
    // magic read below.
    if (peOffset > bytes.size() || bytes.size() - peOffset < 24 + 2 ||
        le32(bytes, peOffset) != 0x00004550) {
        return false;
    }
    const size_t optional = peOffset + 24;
    uint16_t magic = 0;
    std::memcpy(&magic, bytes.data() + optional, 2);
    size_t directories;
    if (magic == 0x10b) {
        directories = optional + 96;
    } else if (magic == 0x20b) {
        directories = optional + 112;
    } else {
        return false;
    }
    layout.checksum = optional + 64;
    layout.directoryEntry = directories + 4 * 8;
    // The checksum lies before the directory entry, so this one check covers both fields for every
    // later use.
    if (layout.directoryEntry + 8 > bytes.size()) {
        return false;
    }
    layout.tableOffset = le32(bytes, layout.directoryEntry);
    layout.tableSize = le32(bytes, layout.directoryEntry + 4);
    // An image with no table, or with one that does not fit in the file, is treated as unsigned
    // rather than malformed. Its table is placed at the end of the file with size 0, so
    // certificateEntries finds nothing and the digest runs through to the last byte.
    if (layout.tableSize == 0 || layout.tableOffset > bytes.size() ||
        layout.tableSize > bytes.size() - layout.tableOffset) {
        layout.tableOffset = static_cast<uint32_t>(bytes.size());
        layout.tableSize = 0;
    }
    return true;
}

// The entries (WIN_CERTIFICATE, header included) of the certificate table,
// each starting on an 8-byte boundary.
std::vector<std::string> certificateEntries(const std::string& bytes, const ImageLayout& layout) {
    std::vector<std::string> entries;
    size_t at = layout.tableOffset;
    const size_t end = static_cast<size_t>(layout.tableOffset) + layout.tableSize;
    // Eight bytes are the smallest entry, a header with no data, so the length can be read
    // whenever this holds. It also ends the loop when rounding up has carried the position past
    // the end of the table.
    while (at + 8 <= end) {
        const uint32_t length = le32(bytes, at);
        // A length under 8 could not even cover the header, and a length of 0 would keep the loop
        // in place for good. Such an entry ends the list, but the entries before it are kept.
        // Callers can therefore rely on at least 8 bytes in each entry.
        if (length < 8 || length > end - at) {
            break;
        }
        entries.push_back(bytes.substr(at, length));
        // Rounds up to the next multiple of 8: an entry of 1501 bytes moves the position on by
        // 1504. The stored copy has the exact length, without the padding.
        at += (length + 7) & ~size_t{7};
    }
    return entries;
}

// The image's digest as signatures take it: everything but the checksum,
// the certificate table's directory entry and the table.
bool imageDigest(const std::string& bytes, const ImageLayout& layout, const EVP_MD* md,
                 std::string& digest) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    const char* data = bytes.data();
    const size_t tableOffset = layout.tableOffset;
    // Hashes three ranges that leave out what signing itself changes. With the checksum at 216,
    // the directory entry at 296 and the table at 5000, they are 0 to 215, 220 to 295 and 304 to
    // 4999. The skipped widths, 4 and 8 bytes, must match the sizes of the fields.
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data, layout.checksum) != 1 ||
        EVP_DigestUpdate(context.get(), data + layout.checksum + 4,
                         layout.directoryEntry - layout.checksum - 4) != 1 ||
        EVP_DigestUpdate(context.get(), data + layout.directoryEntry + 8,
                         tableOffset - layout.directoryEntry - 8) != 1) {
        return false;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), out, &length) != 1) {
        return false;
    }
    digest.assign(reinterpret_cast<const char*>(out), length);
    return true;
}

// The SHA-1 by which catalogs list a file: of its image for a PE file, of
// its whole content otherwise.
std::string catalogHash(const std::string& bytes) {
    ImageLayout layout;
    std::string digest;
    // The lengths in imageDigest are unsigned differences, so the table has to start behind its
    // directory entry. A file for which this does not hold is hashed whole, like one that is no
    // image. The same function serves the hash a caller asks for, so both kinds of file get a
    // 20-byte result.
    if (layoutOf(bytes, layout) && layout.tableOffset >= layout.directoryEntry + 8 &&
        imageDigest(bytes, layout, EVP_sha1(), digest)) {
        return digest;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha1(), nullptr);
    return std::string(reinterpret_cast<const char*>(out), length);
}

// Decodes a PKCS #7 message and keeps it only if it is of the signed kind. The type check is what
// allows callers to go straight to d.sign, since d is a union whose other members belong to other
// kinds of message. Null stands both for bytes that do not decode and for a message of another
// kind. The decoder stops at the end of the structure, so padding behind it does no harm.
Pkcs7Ptr parsePkcs7(const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    if (p7 && !PKCS7_type_is_signed(p7.get())) {
        p7.reset();
    }
    return p7;
}

// The roots the host trusts, for a chain check.
std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> trustedRoots() {
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  &X509_STORE_free);
    // The store is built anew from the host's list at each call, so a root added to or removed
    // from that list counts from the next check on.
    for (const std::string& pem : host().trust.roots()) {
        // A length of -1 makes OpenSSL measure the text up to its terminating zero, which suits
        // PEM.
        std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), -1), &BIO_free);
        X509* root = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr);
        if (root != nullptr) {
            // The store takes its own reference to the certificate, so the one from reading the
            // PEM is dropped right after. A text that holds no readable certificate adds no root
            // and does not stop the others.
            X509_STORE_add_cert(store.get(), root);
            X509_free(root);
        }
    }
    // Code signing, not mail: any purpose the chain's certificates allow.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    return store;
}

// Verifies a signed message over its content (null: the message's own)
// against the host's roots.
bool verifiedByRoots(PKCS7* p7, BIO* content) {
    const auto roots = trustedRoots();
    const bool verified =
        PKCS7_verify(p7, nullptr, roots.get(), content, nullptr, PKCS7_BINARY) == 1;
    // A failed check is an ordinary outcome here. The queue is per thread, and entries left in it
    // could be taken for the errors of a later OpenSSL call.
    ERR_clear_error();
    return verified;
}

// An embedded signature: the image's digest it carries matches the image,
// and the signature chains to a trusted root.
LONG verifyImage(const std::string& bytes) {
    ImageLayout layout;
    if (!layoutOf(bytes, layout)) {
        return TRUST_E_SUBJECT_FORM_UNKNOWN;
    }
    // The first entry that holds a PKCS #7 message settles the verdict, for every path after the
    // type check returns. Entries of other types are passed over, and an image with none of the
    // right type ends as TRUST_E_NOSIGNATURE.
    for (const std::string& entry : certificateEntries(bytes, layout)) {
        uint16_t type = 0;
        // The header is a 4-byte length, a 2-byte revision and this 2-byte type; the message
        // starts behind it, at byte 8.
        std::memcpy(&type, entry.data() + 6, 2);
        if (type != WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
            continue;
        }
        const Pkcs7Ptr p7 = parsePkcs7(entry.substr(8));
        // The content is of a type OpenSSL has no structure for, so it is kept as a generic value.
        // The checks run from the outside in, as each pointer is reached through the one before
        // it, and the type must be known before value.sequence may be read.
        if (!p7 || p7->d.sign->contents == nullptr || p7->d.sign->contents->d.other == nullptr ||
            p7->d.sign->contents->d.other->type != V_ASN1_SEQUENCE) {
            return TRUST_E_NOSIGNATURE;
        }
        // The signed content: the indirect data's body, without its own tag.
        const ASN1_STRING* sequence = p7->d.sign->contents->d.other->value.sequence;
        // Two pointers into the same bytes are needed. ASN1_get_object moves inner past the tag
        // and length, while body stays at the tag for the decoder further down. For bytes that
        // start 30 82 01 2C, inner ends up at body + 4 and length is 300. The signature was made
        // over those inner bytes, so passing body to the final check would make it fail.
        const unsigned char* body = ASN1_STRING_get0_data(sequence);
        const unsigned char* inner = body;
        long length = 0;
        int tag = 0;
        int cls = 0;
        // Bit 0x80 of the result reports a header that could not be read, or a length that runs
        // past the end of the string.
        if (ASN1_get_object(&inner, &length, &tag, &cls, ASN1_STRING_length(sequence)) & 0x80) {
            return TRUST_E_NOSIGNATURE;
        }
        // The image digest: the second element of the indirect data.
        const unsigned char* p = body;
        std::unique_ptr<ASN1_SEQUENCE_ANY, void (*)(ASN1_SEQUENCE_ANY*)> elements(
            d2i_ASN1_SEQUENCE_ANY(nullptr, &p, ASN1_STRING_length(sequence)),
            [](ASN1_SEQUENCE_ANY* s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); });
        // The type has to be checked first, because value is a union and the digest is read from
        // it as a sequence.
        if (!elements || sk_ASN1_TYPE_num(elements.get()) < 2 ||
            sk_ASN1_TYPE_value(elements.get(), 1)->type != V_ASN1_SEQUENCE) {
            return TRUST_E_NOSIGNATURE;
        }
        const ASN1_STRING* digestInfo = sk_ASN1_TYPE_value(elements.get(), 1)->value.sequence;
        const unsigned char* d = ASN1_STRING_get0_data(digestInfo);
        // X509_SIG has the shape needed here, an algorithm followed by an octet string, so
        // OpenSSL's own decoder can read the digest information.
        std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sig(
            d2i_X509_SIG(nullptr, &d, ASN1_STRING_length(digestInfo)), &X509_SIG_free);
        if (!sig) {
            return TRUST_E_NOSIGNATURE;
        }
        const X509_ALGOR* algorithm = nullptr;
        const ASN1_OCTET_STRING* carried = nullptr;
        X509_SIG_get0(sig.get(), &algorithm, &carried);
        // The signature names the digest algorithm and the image is hashed with that one, so
        // images signed with SHA-1 and with SHA-256 take the same path. An algorithm OpenSSL does
        // not know gives null and ends as a bad digest.
        const EVP_MD* md = EVP_get_digestbyobj(algorithm->algorithm);
        std::string actual;
        // Comparing digests ties the signature to this image; the check below ties the digest to a
        // signer. Both are needed, since a message copied from another image would still verify by
        // itself. Because the comparison comes first, a changed image reports TRUST_E_BAD_DIGEST
        // even if its signer is not trusted either.
        if (md == nullptr || !imageDigest(bytes, layout, md, actual) ||
            actual != std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(carried)),
                                  static_cast<size_t>(ASN1_STRING_length(carried)))) {
            return TRUST_E_BAD_DIGEST;
        }
        std::unique_ptr<BIO, decltype(&BIO_free)> content(
            BIO_new_mem_buf(inner, static_cast<int>(length)), &BIO_free);
        // Every failure of the message check, not just a missing root, is reported as
        // CERT_E_UNTRUSTEDROOT.
        return verifiedByRoots(p7.get(), content.get()) ? ERROR_SUCCESS : CERT_E_UNTRUSTEDROOT;
    }
    return TRUST_E_NOSIGNATURE;
}

// A catalog member: the catalog is one of the host's, lists the hash, and
// its own signature chains to a trusted root.
LONG verifyCatalogMember(const WINTRUST_CATALOG_INFO& info) {
    if (info.pcwszCatalogFilePath == nullptr || info.pbCalculatedFileHash == nullptr) {
        return TRUST_E_NOSIGNATURE;
    }
    const std::string path = narrow(info.pcwszCatalogFilePath);
    const std::string hash = hexOf(info.pbCalculatedFileHash, info.cbCalculatedFileHash);
    bool listed = false;
    for (const Trust::Catalog& catalog : host().trust.catalogs()) {
        // Both paths are folded, so a different spelling of case still finds the catalog. The
        // hashes are compared as text, which requires the host's member lists to hold lowercase
        // hexadecimal.
        if (folded_path(catalog.path) == folded_path(path) &&
            std::find(catalog.members.begin(), catalog.members.end(), hash) !=
                catalog.members.end()) {
            listed = true;
        }
    }
    std::string bytes;
    // The catalog file is read only once the host is known to list the hash under that path. An
    // unlisted hash and an unreadable catalog give the same answer.
    if (!listed || !contentOfPath(path, bytes)) {
        return TRUST_E_NOSIGNATURE;
    }
    const Pkcs7Ptr p7 = parsePkcs7(bytes);
    if (!p7) {
        return TRUST_E_NOSIGNATURE;
    }
    // A catalog carries its content inside the message, so no separate content is passed, unlike
    // for an image.
    return verifiedByRoots(p7.get(), nullptr) ? ERROR_SUCCESS : CERT_E_UNTRUSTEDROOT;
}

// A store over the certificates of a signed message.
struct StoreObject : Resources::Object {
    // Each pointer holds one OpenSSL reference and gives it back through X509_free, so the
    // certificates outlive the message they were read from.
    std::vector<std::shared_ptr<X509>> certificates;
};

// Backs both CertOpenStore and CryptQueryObject. On failure the error has already been set through
// failWith, so a caller that gets null can return at once. Bytes that do not decode and messages
// that are not signed both fail with CRYPT_E_ASN1_BADTAG.
HCERTSTORE openStoreOver(const std::string& der) {
    const Pkcs7Ptr p7 = parsePkcs7(der);
    if (!p7) {
        return failWith(code(CRYPT_E_ASN1_BADTAG), static_cast<HCERTSTORE>(nullptr));
    }
    const auto store = std::make_shared<StoreObject>();
    STACK_OF(X509)* certificates = p7->d.sign->cert;
    // For a message without certificates the stack may be null. sk_X509_num then returns -1, the
    // loop does not run and the store is empty but valid.
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        X509* certificate = sk_X509_value(certificates, i);
        // The stack still owns its certificates and is freed with the message on return, so the
        // store needs a reference of its own for each.
        X509_up_ref(certificate);
        store->certificates.emplace_back(certificate, &X509_free);
    }
    return handle_of<HCERTSTORE>(
        host().resources.open(HandleKind::CertificateStore, "PKCS #7", store));
}

// One certificate handed out: the context and what its fields point to.
struct ContextObject : Resources::Object {
    // The caller sees only this structure. Its pointers lead to info and to the strings below, so
    // the object must stay at one address and the strings must not change once the pointers are
    // set.
    CERT_CONTEXT context = {};
    CERT_INFO info = {};
    std::string encoded;
    std::string serial;  // least significant byte first
    std::string subject;
    std::string issuer;
    // The position in the store, from which CertFindCertificateInStore works out the next
    // certificate to hand out.
    size_t index = 0;
};

// FILETIME: 100-nanosecond intervals since 1601-01-01.
FILETIME fileTimeOf(const ASN1_TIME* time) {
    struct tm parts = {};
    ASN1_TIME_to_tm(time, &parts);
    // timegm reads the parts as UTC, whatever the local time zone. The constant is the number of
    // seconds from 1601 to 1970. A date before 1970 is negative and wraps in the cast, but the
    // addition brings it back: one second before 1970 gives 11644473599.
    const ULONGLONG seconds = static_cast<ULONGLONG>(timegm(&parts)) + 11644473600ull;
    const ULONGLONG ticks = seconds * 10000000ull;
    FILETIME out;
    // The 64-bit count is split into halves. For 1970-01-01 it is 116444736000000000, or
    // 0x019DB1DED53E8000, so the low half is 0xD53E8000 and the high half 0x019DB1DE.
    out.dwLowDateTime = static_cast<DWORD>(ticks);
    out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return out;
}

// Encodes a name back to DER, the form in which CertNameToStrA takes it. OpenSSL allocates the
// buffer because der starts as null, so it must be released with OPENSSL_free. A failed encoding
// gives an empty string.
std::string derOf(const X509_NAME* name) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    std::string out;
    if (length > 0) {
        out.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    }
    OPENSSL_free(der);
    return out;
}

// Builds the context for one certificate of a store and registers it as a resource. The index must
// be below the number of certificates, which the caller has checked. Once the function returns,
// the resource table's pointer is what keeps the object alive, so the returned address is valid
// until the context is released.
PCCERT_CONTEXT contextFor(HCERTSTORE store, const StoreObject& certificates, size_t index) {
    const auto object = std::make_shared<ContextObject>();
    X509* certificate = certificates.certificates[index].get();
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    object->encoded.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(
        ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr), &BN_free);
    std::string bigEndian(static_cast<size_t>(BN_num_bytes(serial.get())), '\0');
    BN_bn2bin(serial.get(), reinterpret_cast<unsigned char*>(&bigEndian[0]));
    // OpenSSL writes the number with its most significant byte first, while CERT_INFO wants the
    // opposite order: serial 0x0102 is written as 01 02 and stored as 02 01.
    object->serial.assign(bigEndian.rbegin(), bigEndian.rend());
    object->subject = derOf(X509_get_subject_name(certificate));
    object->issuer = derOf(X509_get_issuer_name(certificate));
    object->index = index;

    // The pointers are taken only now that the strings have their final content, because an
    // assignment can move a string's buffer and leave an earlier pointer dangling.
    CERT_INFO& info = object->info;
    // Both sides count versions from zero, so a version 3 certificate has the value 2 and needs no
    // conversion.
    info.dwVersion = static_cast<DWORD>(X509_get_version(certificate));
    info.SerialNumber = {static_cast<DWORD>(object->serial.size()),
                         reinterpret_cast<BYTE*>(&object->serial[0])};
    info.Issuer = {static_cast<DWORD>(object->issuer.size()),
                   reinterpret_cast<BYTE*>(&object->issuer[0])};
    info.Subject = {static_cast<DWORD>(object->subject.size()),
                    reinterpret_cast<BYTE*>(&object->subject[0])};
    info.NotBefore = fileTimeOf(X509_get0_notBefore(certificate));
    info.NotAfter = fileTimeOf(X509_get0_notAfter(certificate));
    CERT_CONTEXT& context = object->context;
    context.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    context.pbCertEncoded = reinterpret_cast<BYTE*>(&object->encoded[0]);
    context.cbCertEncoded = static_cast<DWORD>(object->encoded.size());
    context.pCertInfo = &info;
    context.hCertStore = store;
    // The context is its own handle value, as the platform hands out.
    host().resources.openAt(value_of(&object->context), HandleKind::CertificateContext,
                            std::to_string(index), object);
    return &object->context;
}

// Windows' short names for the attributes of a distinguished name.
std::string attributeName(const ASN1_OBJECT* object) {
    const int nid = OBJ_obj2nid(object);
    switch (nid) {
        case NID_stateOrProvinceName:
            return "S";
        case NID_pkcs9_emailAddress:
            return "E";
        case NID_undef: {
            char text[128];
            OBJ_obj2txt(text, sizeof text, object, 1);
            return text;
        }
        default:
            return OBJ_nid2sn(nid);
    }
}

// "CN=Signer, O=Example, C=US": the most specific part first; values
// holding a separator, a quote or outer blanks are quoted.
std::string x500Text(const X509_NAME* name) {
    std::string out;
    // The encoded name runs from the country down to the common name, so walking it backwards puts
    // the most specific part first.
    for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        // A negative length means the value could not be converted to UTF-8; it is then treated as
        // empty, and the attribute still appears with its name.
        std::string value(length > 0 ? reinterpret_cast<const char*>(utf8) : "",
                          length > 0 ? static_cast<size_t>(length) : 0);
        OPENSSL_free(utf8);
        const bool quote = value.find_first_of(",+=\"\n<>#;") != std::string::npos ||
                           (!value.empty() && (value.front() == ' ' || value.back() == ' '));
        // A quote inside the value is doubled, so that a reader can tell it from the closing one:
        // the value Example, "Inc" becomes "Example, ""Inc""".
        if (quote) {
            std::string quoted = "\"";
            for (const char c : value) {
                quoted += c;
                if (c == '"') {
                    quoted += '"';
                }
            }
            value = quoted + "\"";
        }
        if (!out.empty()) {
            out +=
                X509_NAME_ENTRY_set(entry) == X509_NAME_ENTRY_set(X509_NAME_get_entry(name, i + 1))
                    ? " + "
                    : ", ";
        }
        out += attributeName(X509_NAME_ENTRY_get_object(entry)) + "=" + value;
    }
    return out;
}

// The certificate table of an open image file: 0, or the error the call
// fails with.
DWORD tableOf(HANDLE file, std::vector<std::string>& entries) {
    std::string bytes;
    if (!contentOf(file, bytes)) {
        return ERROR_INVALID_HANDLE;
    }
    ImageLayout layout;
    if (!layoutOf(bytes, layout)) {
        return ERROR_INVALID_PARAMETER;
    }
    // An image without a table is no error: the list is empty and the result is 0. The two calls
    // below then report a count of 0 or ERROR_NOT_FOUND.
    entries = certificateEntries(bytes, layout);
    return 0;
}

}  // namespace

BOOL WINAPI ImageEnumerateCertificates(HANDLE FileHandle, WORD TypeFilter, PDWORD CertificateCount,
                                       PDWORD Indices, DWORD IndexCount) {
    const Entered call = host().enter("ImageEnumerateCertificates",
                                      {Host::hex(FileHandle), std::to_string(TypeFilter)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    std::vector<std::string> entries;
    const DWORD error = CertificateCount ? tableOf(FileHandle, entries) : ERROR_INVALID_PARAMETER;
    if (error != 0) {
        return failWith(error, FALSE);
    }
    DWORD count = 0;
    // The index written is the entry's place in the whole table, not among the matches, because
    // ImageGetCertificateData counts that way. With types 2, 1, 2 and a filter of 2, the indices
    // are 0 and 2 and the count is 2.
    for (size_t i = 0; i < entries.size(); ++i) {
        uint16_t type = 0;
        std::memcpy(&type, entries[i].data() + 6, 2);
        if (TypeFilter == CERT_SECTION_TYPE_ANY || TypeFilter == type) {
            // The array takes only as many indices as it has room for, but counting goes on. A
            // caller can pass a null array to learn the number first, and a count above IndexCount
            // tells it that some were left out.
            if (Indices != nullptr && count < IndexCount) {
                Indices[count] = static_cast<DWORD>(i);
            }
            ++count;
        }
    }
    *CertificateCount = count;
    return call.result(TRUE);
}

BOOL WINAPI ImageGetCertificateData(HANDLE FileHandle, DWORD CertificateIndex,
                                    LPWIN_CERTIFICATE Certificate, PDWORD RequiredLength) {
    const Entered call = host().enter("ImageGetCertificateData",
                                      {Host::hex(FileHandle), std::to_string(CertificateIndex)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    std::vector<std::string> entries;
    const DWORD error = RequiredLength ? tableOf(FileHandle, entries) : ERROR_INVALID_PARAMETER;
    if (error != 0) {
        return failWith(error, FALSE);
    }
    // The index refers to the unfiltered table, read again from the file at each call, so it
    // matches an earlier enumeration only while the file stays the same.
    if (CertificateIndex >= entries.size()) {
        return failWith(ERROR_NOT_FOUND, FALSE);
    }
    const std::string& entry = entries[CertificateIndex];
    // RequiredLength carries the buffer's size in and the entry's size out. For an entry of 1500
    // bytes, a buffer of 1024 fails and leaves 1500 there, so the caller can allocate and call
    // again. A null buffer takes the same path whatever size is given.
    if (Certificate == nullptr || *RequiredLength < entry.size()) {
        *RequiredLength = static_cast<DWORD>(entry.size());
        return failWith(ERROR_INSUFFICIENT_BUFFER, FALSE);
    }
    // The copy starts with the entry's own header, so the caller receives a complete
    // WIN_CERTIFICATE with its length, revision and type.
    std::memcpy(Certificate, entry.data(), entry.size());
    *RequiredLength = static_cast<DWORD>(entry.size());
    return call.result(TRUE);
}

HCERTSTORE WINAPI CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                                HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void* pvPara) {
    const Entered call =
        host().enter("CertOpenStore", {std::to_string(value_of(lpszStoreProvider)),
                                       std::to_string(dwEncodingType), std::to_string(dwFlags)});
    if (call.stops()) {
        return call.fail(static_cast<HCERTSTORE>(nullptr));
    }
    // Only stores over a message in memory.
    if (lpszStoreProvider != CERT_STORE_PROV_PKCS7 || pvPara == nullptr || hCryptProv != 0 ||
        (dwEncodingType & PKCS_7_ASN_ENCODING) == 0) {
        return failWith(ERROR_INVALID_PARAMETER, static_cast<HCERTSTORE>(nullptr));
    }
    const CRYPT_DATA_BLOB* blob = static_cast<const CRYPT_DATA_BLOB*>(pvPara);
    // The message is copied and decoded here, so the caller may free its blob as soon as the call
    // returns.
    const std::string der(reinterpret_cast<const char*>(blob->pbData), blob->cbData);
    return call.result(openStoreOver(der));
}

PCCERT_CONTEXT WINAPI CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                 DWORD dwFindFlags, DWORD dwFindType,
                                                 const void* pvFindPara,
                                                 PCCERT_CONTEXT pPrevCertContext) {
    (void)dwCertEncodingType;
    const Entered call = host().enter(
        "CertFindCertificateInStore",
        {Host::hex(hCertStore), std::to_string(dwFindType), Host::hex(pPrevCertContext)});
    if (call.stops()) {
        return call.fail(static_cast<PCCERT_CONTEXT>(nullptr));
    }
    const auto store =
        host().resources.object<StoreObject>(value_of(hCertStore), HandleKind::CertificateStore);
    // Only the plain walk over all certificates is supported, so a search type, flag or parameter
    // that would narrow it is refused instead of being ignored.
    if (!store || dwFindType != CERT_FIND_ANY || dwFindFlags != 0 || pvFindPara != nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, static_cast<PCCERT_CONTEXT>(nullptr));
    }
    // The walk has no state in the store; the position comes from the previous context alone. With
    // two certificates, a null context gives index 0, that one gives index 1, and the third call
    // finds next equal to 2 and fails with CRYPT_E_NOT_FOUND, which is how the walk ends.
    size_t next = 0;
    if (pPrevCertContext != nullptr) {
        const auto previous = host().resources.object<ContextObject>(
            value_of(pPrevCertContext), HandleKind::CertificateContext);
        if (!previous) {
            return failWith(ERROR_INVALID_PARAMETER, static_cast<PCCERT_CONTEXT>(nullptr));
        }
        // The position has to be taken before the release, after which the caller's pointer must
        // no longer be used. A caller that leaves the loop early still has to free the last
        // context itself.
        next = previous->index + 1;
        // The previous context is freed, found or not.
        host().resources.release(value_of(pPrevCertContext), "CertFreeCertificateContext");
    }
    if (next >= store->certificates.size()) {
        return failWith(code(CRYPT_E_NOT_FOUND), static_cast<PCCERT_CONTEXT>(nullptr));
    }
    return call.result(contextFor(hCertStore, *store, next));
}

BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    // Null succeeds at once and does not reach the host as a call.
    if (pCertContext == nullptr) {
        return TRUE;
    }
    return release_call("CertFreeCertificateContext", value_of(pCertContext),
                        {Host::hex(pCertContext)});
}

DWORD WINAPI CertNameToStrA(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType,
                            LPSTR psz, DWORD csz) {
    const Entered call = host().enter(
        "CertNameToStrA",
        {std::to_string(dwCertEncodingType), std::to_string(dwStrType), std::to_string(csz)});
    // Shared by all exits, so every result counts the terminating zero and a failure returns 1
    // instead of 0. For "CN=A", a missing buffer returns 5, the size needed. With room for 3, n is
    // 2, the buffer gets "CN" and a zero, and the result is 3.
    const auto written = [&](const std::string& text) -> DWORD {
        if (psz == nullptr || csz == 0) {
            return static_cast<DWORD>(text.size() + 1);
        }
        const size_t n = std::min<size_t>(text.size(), csz - 1);
        std::memcpy(psz, text.data(), n);
        psz[n] = '\0';
        return static_cast<DWORD>(n + 1);
    };
    if (call.stops()) {
        return call.result<DWORD>(written(""));
    }
    if (pName == nullptr || dwStrType != CERT_X500_NAME_STR) {
        return written("");
    }
    const unsigned char* p = pName->pbData;
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(
        d2i_X509_NAME(nullptr, &p, static_cast<long>(pName->cbData)), &X509_NAME_free);
    // Bytes that are no distinguished name decode to null and give the empty text.
    return call.result<DWORD>(written(name ? x500Text(name.get()) : ""));
}

BOOL WINAPI CryptQueryObject(DWORD dwObjectType, const void* pvObject,
                             DWORD dwExpectedContentTypeFlags, DWORD dwExpectedFormatTypeFlags,
                             DWORD dwFlags, DWORD* pdwMsgAndCertEncodingType, DWORD* pdwContentType,
                             DWORD* pdwFormatType, HCERTSTORE* phCertStore, HCRYPTMSG* phMsg,
                             const void** ppvContext) {
    // The object is a file name only for this object type; for others the pointer leads to
    // something else and must not be read as text. The path is worked out before the call is
    // entered because it is one of the arguments passed along.
    const std::string path = pvObject != nullptr && dwObjectType == CERT_QUERY_OBJECT_FILE
                                 ? narrow(static_cast<const WCHAR*>(pvObject))
                                 : "";
    const Entered call = host().enter("CryptQueryObject", {std::to_string(dwObjectType), path});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    // Only signed messages in binary files, and only their store.
    if (dwObjectType != CERT_QUERY_OBJECT_FILE || pvObject == nullptr || dwFlags != 0 ||
        (dwExpectedContentTypeFlags & CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED) == 0 ||
        (dwExpectedFormatTypeFlags & CERT_QUERY_FORMAT_FLAG_BINARY) == 0 || phMsg != nullptr ||
        ppvContext != nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    std::string bytes;
    if (!contentOfPath(path, bytes)) {
        return failWith(ERROR_FILE_NOT_FOUND, FALSE);
    }
    const HCERTSTORE store = openStoreOver(bytes);
    if (store == nullptr) {
        // openStoreOver has already set the error, so it is returned as it stands.
        return FALSE;
    }
    // The outputs are all optional and are written only after the store has been opened, so a
    // failing call leaves them untouched.
    if (pdwMsgAndCertEncodingType != nullptr) {
        *pdwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    }
    if (pdwContentType != nullptr) {
        *pdwContentType = 10;  // CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED
    }
    if (pdwFormatType != nullptr) {
        *pdwFormatType = 1;  // CERT_QUERY_FORMAT_BINARY
    }
    if (phCertStore != nullptr) {
        *phCertStore = store;
    } else {
        // Nobody receives the handle in this case, so it is closed here instead of staying open in
        // the resource table.
        CertCloseStore(store, 0);
    }
    return call.result(TRUE);
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    const Entered call = host().enter("FileTimeToSystemTime", {});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    if (lpFileTime == nullptr || lpSystemTime == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    const ULONGLONG ticks =
        (static_cast<ULONGLONG>(lpFileTime->dwHighDateTime) << 32) | lpFileTime->dwLowDateTime;
    // A count with the top bit set would be negative as a signed time, and is refused.
    if (ticks >= 0x8000000000000000ull) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    // The subtraction is signed because dates before 1970 give a negative result: a count of 0
    // becomes -11644473600, which gmtime_r turns into 1601-01-01.
    const long long seconds = static_cast<long long>(ticks / 10000000ull) - 11644473600ll;
    const time_t when = static_cast<time_t>(seconds);
    struct tm parts = {};
    if (gmtime_r(&when, &parts) == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    // struct tm counts years from 1900 and months from 0, while SYSTEMTIME uses the full year and
    // counts months from 1. Both number the days of the week from 0 for Sunday.
    lpSystemTime->wYear = static_cast<WORD>(parts.tm_year + 1900);
    lpSystemTime->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    lpSystemTime->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    lpSystemTime->wDay = static_cast<WORD>(parts.tm_mday);
    lpSystemTime->wHour = static_cast<WORD>(parts.tm_hour);
    lpSystemTime->wMinute = static_cast<WORD>(parts.tm_min);
    lpSystemTime->wSecond = static_cast<WORD>(parts.tm_sec);
    // There are 10000 ticks to a millisecond: 116444736001230000 gives 11644473600123, and the
    // remainder is 123. Anything finer is cut off, not rounded.
    lpSystemTime->wMilliseconds = static_cast<WORD>((ticks / 10000ull) % 1000ull);
    return call.result(TRUE);
}

namespace zelvor {
namespace platform {
namespace sim {
namespace wintrust {

// The subsystem is only noted among the call's arguments and does not affect the handle, so every
// administrator sees the same catalogs.
BOOL WINAPI CryptCATAdminAcquireContext(HCATADMIN* phCatAdmin, const GUID* pgSubsystem,
                                        DWORD dwFlags) {
    const Entered call = host().enter("CryptCATAdminAcquireContext",
                                      {pgSubsystem ? "subsystem" : "", std::to_string(dwFlags)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    if (phCatAdmin == nullptr || dwFlags != 0) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    *phCatAdmin = handle_of<HCATADMIN>(host().resources.open(HandleKind::CatalogAdmin, ""));
    return call.result(TRUE);
}

BOOL WINAPI CryptCATAdminReleaseContext(HCATADMIN hCatAdmin, DWORD dwFlags) {
    return release_call("CryptCATAdminReleaseContext", value_of(hCatAdmin),
                        {Host::hex(hCatAdmin), std::to_string(dwFlags)});
}

BOOL WINAPI CryptCATAdminCalcHashFromFileHandle(HANDLE hFile, DWORD* pcbHash, BYTE* pbHash,
                                                DWORD dwFlags) {
    const Entered call = host().enter("CryptCATAdminCalcHashFromFileHandle",
                                      {Host::hex(hFile), pbHash ? "buffer" : ""});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    std::string bytes;
    // The file is read before the other arguments are checked, so a bad handle is reported even
    // when pcbHash is null as well.
    if (!contentOf(hFile, bytes)) {
        return failWith(ERROR_INVALID_HANDLE, FALSE);
    }
    if (pcbHash == nullptr || dwFlags != 0) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    const std::string hash = catalogHash(bytes);
    // Asking for the size with a null buffer succeeds, while a buffer that is too small fails;
    // both leave the needed size, 20 for SHA-1, in pcbHash.
    if (pbHash == nullptr || *pcbHash < hash.size()) {
        *pcbHash = static_cast<DWORD>(hash.size());
        return pbHash == nullptr ? call.result(TRUE) : failWith(ERROR_INSUFFICIENT_BUFFER, FALSE);
    }
    std::memcpy(pbHash, hash.data(), hash.size());
    *pcbHash = static_cast<DWORD>(hash.size());
    return call.result(TRUE);
}

HCATINFO WINAPI CryptCATAdminEnumCatalogFromHash(HCATADMIN hCatAdmin, BYTE* pbHash, DWORD cbHash,
                                                 DWORD dwFlags, HCATINFO* phPrevCatInfo) {
    const std::string hash = pbHash ? hexOf(pbHash, cbHash) : "";
    const Entered call =
        host().enter("CryptCATAdminEnumCatalogFromHash", {Host::hex(hCatAdmin), hash});
    if (call.stops()) {
        return call.fail(static_cast<HCATINFO>(nullptr));
    }
    // No previous catalog is accepted, so a caller always gets the first catalog that lists the
    // hash and cannot step on to a second.
    if (!host().resources.find(value_of(hCatAdmin), HandleKind::CatalogAdmin) ||
        pbHash == nullptr || dwFlags != 0 || phPrevCatInfo != nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, static_cast<HCATINFO>(nullptr));
    }
    for (const Trust::Catalog& catalog : host().trust.catalogs()) {
        if (std::find(catalog.members.begin(), catalog.members.end(), hash) !=
            catalog.members.end()) {
            // The catalog's path is stored as the description of the new handle, which is where
            // CryptCATCatalogInfoFromContext reads it from. Changing that text would change the
            // path callers receive.
            return call.result(
                handle_of<HCATINFO>(host().resources.open(HandleKind::CatalogInfo, catalog.path)));
        }
    }
    return failWith(ERROR_NOT_FOUND, static_cast<HCATINFO>(nullptr));
}

BOOL WINAPI CryptCATAdminReleaseCatalogContext(HCATADMIN hCatAdmin, HCATINFO hCatInfo,
                                               DWORD dwFlags) {
    // Only the catalog's handle is released; the administrator's is just passed along as an
    // argument and has to be released by its own call.
    return release_call("CryptCATAdminReleaseCatalogContext", value_of(hCatInfo),
                        {Host::hex(hCatAdmin), Host::hex(hCatInfo), std::to_string(dwFlags)});
}

BOOL WINAPI CryptCATCatalogInfoFromContext(HCATINFO hCatInfo, CATALOG_INFO* psCatInfo,
                                           DWORD dwFlags) {
    const Entered call = host().enter("CryptCATCatalogInfoFromContext", {Host::hex(hCatInfo)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    const Resources::Entry* entry =
        host().resources.find(value_of(hCatInfo), HandleKind::CatalogInfo);
    // The caller must set cbStruct before the call, since the size is compared even though the
    // structure is otherwise only written to.
    if (entry == nullptr || psCatInfo == nullptr || dwFlags != 0 ||
        psCatInfo->cbStruct != sizeof(CATALOG_INFO)) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    const std::wstring path = widen(entry->what);
    // The array has MAX_PATH units including the terminating zero, so a path of 259 units fits and
    // one of 260 is refused.
    if (path.size() >= MAX_PATH) {
        return failWith(ERROR_INSUFFICIENT_BUFFER, FALSE);
    }
    std::copy(path.begin(), path.end(), psCatInfo->wszCatalogFile);
    psCatInfo->wszCatalogFile[path.size()] = L'\0';
    return call.result(TRUE);
}

LONG WINAPI WinVerifyTrust(HWND hwnd, GUID* pgActionID, LPVOID pWVTData) {
    (void)hwnd;
    WINTRUST_DATA* data = static_cast<WINTRUST_DATA*>(pWVTData);
    const Entered call =
        host().enter("WinVerifyTrust", {data ? std::to_string(data->dwUnionChoice) : "",
                                        data ? std::to_string(data->dwStateAction) : "",
                                        data ? std::to_string(data->fdwRevocationChecks) : ""});
    if (call.stops()) {
        return call.status<LONG>();
    }
    static const GUID kGenericVerify = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // The codes here are returned as the result itself, so a caller compares the return value with
    // ERROR_SUCCESS.
    if (pgActionID == nullptr || std::memcmp(pgActionID, &kGenericVerify, sizeof(GUID)) != 0) {
        return static_cast<LONG>(0x800B0004L);  // TRUST_E_PROVIDER_UNKNOWN
    }
    if (data == nullptr || data->cbStruct != sizeof(WINTRUST_DATA)) {
        return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    }
    // Closing comes before any look at the file or catalog, because it verifies nothing and needs
    // only the state handle from the earlier call.
    if (data->dwStateAction == WTD_STATEACTION_CLOSE) {
        // Closing releases the state the verification left.
        if (!host().resources.release(value_of(data->hWVTStateData), "WinVerifyTrust")) {
            return static_cast<LONG>(ERROR_INVALID_HANDLE);
        }
        // Cleared so that the caller's structure no longer carries a released handle.
        data->hWVTStateData = nullptr;
        return call.result<LONG>(ERROR_SUCCESS);
    }
    LONG verdict = TRUST_E_NOSIGNATURE;
    if (data->dwUnionChoice == WTD_CHOICE_FILE && data->pFile != nullptr &&
        data->pFile->cbStruct == sizeof(WINTRUST_FILE_INFO)) {
        std::string bytes;
        // An open handle takes precedence over the path, which is used only when there is no
        // handle. Failure to read by either way gives ERROR_INVALID_HANDLE and no verdict on the
        // signature.
        const bool read = data->pFile->hFile != nullptr
                              ? contentOf(data->pFile->hFile, bytes)
                              : data->pFile->pcwszFilePath != nullptr &&
                                    contentOfPath(narrow(data->pFile->pcwszFilePath), bytes);
        verdict = read ? verifyImage(bytes) : static_cast<LONG>(ERROR_INVALID_HANDLE);
    } else if (data->dwUnionChoice == WTD_CHOICE_CATALOG && data->pCatalog != nullptr &&
               data->pCatalog->cbStruct == sizeof(WINTRUST_CATALOG_INFO)) {
        verdict = verifyCatalogMember(*data->pCatalog);
    } else {
        verdict = static_cast<LONG>(ERROR_INVALID_PARAMETER);
    }
    // The state is opened whatever the verdict, so a caller has to make the closing call after a
    // failed verification too. For other state actions no handle is created and there is nothing
    // to close.
    if (data->dwStateAction == WTD_STATEACTION_VERIFY) {
        // Held until the caller closes it.
        data->hWVTStateData = handle_of<HANDLE>(host().resources.open(HandleKind::TrustState, ""));
    }
    return call.result<LONG>(verdict);
}

}  // namespace wintrust
}  // namespace sim
}  // namespace platform
}  // namespace zelvor
