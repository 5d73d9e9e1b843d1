#pragma once

#include <windows.h>

#include <boost/optional.hpp>
#include <string>

#include "Containers.hpp"
#include "WindowsHandles.hpp"

namespace zelvor {
namespace common {

// The fields of one signing certificate; each unset when it could not be
// read.
struct CommonCertificateFields {
    boost::optional<std::string> subject;
    boost::optional<std::string> serial;     // bytes most significant first, "0a 1b "
    boost::optional<std::string> notBefore;  // "yyyy-MM-ddTHH:mm:ssZ"
    boost::optional<std::string> notAfter;
};
typedef Vector<CommonCertificateFields> CertificateFieldsList;

// Is an open file signed, is its signature trusted, and by which
// certificates: its embedded signature first, the system's catalogs only
// when that gives no certificate. The first verifier of the process loads
// wintrust from the system directory and keeps it with a catalog
// administrator context; without them every file is unsigned.
class WindowsTrustVerifier {
public:
    WindowsTrustVerifier();

    // `trusted` is written only by a check that verified; callers start it
    // false. `isSigned` is whether the check that ran last found a
    // certificate.
    void collectCertInfo(const std::wstring& path, const WindowsFileHandle& file, bool& trusted,
                         bool& isSigned, const CertificateFieldsList::Ptr& certificates) const;
    bool collectEmbeddedCertInfo(const std::wstring& path, const WindowsFileHandle& file,
                                 bool& trusted,
                                 const CertificateFieldsList::Ptr& certificates) const;
    bool collectCatalogCertInfo(const std::wstring& path, const WindowsFileHandle& file,
                                bool& trusted,
                                const CertificateFieldsList::Ptr& certificates) const;
    // Appends the fields of every certificate of the store, in its order.
    static void populateCertFields(HCERTSTORE store,
                                   const CertificateFieldsList::Ptr& certificates);

#if defined(ZELVOR_TEST_SEAMS)
    // Tests only: releases the context and the library and forgets the
    // set-up, as a new process starts.
    static void forgetProcessState();
#endif
};

}  // namespace common
}  // namespace zelvor
