#include "items/file/FileItem.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <exception>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/IndicatorItem.hpp>

#include <indiscan/TermSteps.hpp>
#include "Exception.hpp"
#include "FileHasher.hpp"
#include "items/file/FileIndicatorItems.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

std::string trimPathSlashes(const std::string& text, char separator) {
    const std::string::size_type first = text.find_first_not_of(separator);
    if (first == std::string::npos) {
        return std::string();
    }
    const std::string::size_type last = text.find_last_not_of(separator);
    return text.substr(first, last - first + 1);
}

std::string filePathFromFull(const std::string& directory, char separator) {
    const std::string::size_type at = directory.find(separator);
    if (at == std::string::npos) {
        return std::string();
    }
    return trimPathSlashes(directory.substr(at + 1), separator);
}

FullPathParts splitFullPath(const std::string& fullPath, char separator) {
    // The last element and what stands before it. The separators between
    // the two, and the root, are dropped by filePathFromFull, so they need
    // no care here.
    std::string last;
    std::string parent;
    const std::string::size_type at = fullPath.rfind(separator);
    if (at == std::string::npos || fullPath.size() == 1) {
        last = fullPath;  // a bare name, or the root separator alone
    } else {
        last = at + 1 == fullPath.size() ? std::string(".") : fullPath.substr(at + 1);
        parent = fullPath.substr(0, at);
    }

    std::string candidate;  // the extension with its dot
    if (last != "." && last != "..") {
        const std::string::size_type dot = last.rfind('.');
        if (dot != std::string::npos) {
            candidate = last.substr(dot);
        }
    }

    FullPathParts parts;
    parts.fileName = last.substr(0, last.size() - candidate.size());
    parts.extension = candidate.size() > 1 ? candidate.substr(1) : std::string();
    parts.filePath = filePathFromFull(parent, separator);
    return parts;
}

// ---------------------------------------------------------------------------
// Certificates and PE sections

FileCertificateInfo::FileCertificateInfo()
    : Subject(boost::make_shared<UTF8StringDocumentTypeProperty<true>>("")),
      Serial(boost::make_shared<UTF8StringDocumentTypeProperty<true>>("")),
      NotBeforeISO8601(boost::make_shared<UTF8StringDocumentTypeProperty<true>>("")),
      NotAfterISO8601(boost::make_shared<UTF8StringDocumentTypeProperty<true>>("")) {}

FileCertificateInfo::~FileCertificateInfo() = default;

std::string FileCertificateInfo::toStr() const {
    BOOST_ASSERT(4 == (*this).numProperties());
    std::string text = "CertificateInfo: ";
    if (!Subject->isNull()) {
        text += " Subject=" + Subject->value();
    }
    if (!Serial->isNull()) {
        text += " Serial: " + Serial->value();
    }
    return text;
}

uint16_t FileCertificateInfo::numProperties() const {
    return 4;
}

Poco::JSON::Object::Ptr FileCertificateInfo::serialize() {
    throw common::Exception("serialize not implemented");
}

void FileCertificateInfo::evaluate(EvaluationContext::Ptr /*context*/,
                                   OpenIocIndicator::Ptr& indicator) {
    BOOST_ASSERT(4 == (*this).numProperties());
    const OpenIocIndicator& terms = *indicator;
    if (terms.fields().empty()) {
        return;
    }
    int satisfied = 0;
    if (allTermsHold<StringIndicatorItem>(terms, '1', Subject, satisfied)) {
        recordHit(*this, indicator, satisfied, "Adding FileCertificateInfo HIT: ");
    }
}

FilePeSection::FilePeSection()
    : Name(boost::make_shared<UTF8StringDocumentTypeProperty<true>>("")),
      SizeInBytes(boost::make_shared<UIntDocumentTypeProperty<true>>("")) {}

FilePeSection::~FilePeSection() = default;

std::string FilePeSection::toStr() const {
    BOOST_ASSERT(2 == (*this).numProperties());
    std::string text = "FilePeSection: ";
    if (!Name->isNull()) {
        text += " Name=" + Name->value();
    }
    if (!SizeInBytes->isNull()) {
        text += " SizeInBytes: " + std::to_string(SizeInBytes->value());
    }
    return text;
}

uint16_t FilePeSection::numProperties() const {
    return 2;
}

Poco::JSON::Object::Ptr FilePeSection::serialize() {
    throw common::Exception("serialize not implemented");
}

void FilePeSection::evaluate(EvaluationContext::Ptr /*context*/, OpenIocIndicator::Ptr& indicator) {
    BOOST_ASSERT(2 == (*this).numProperties());
    const OpenIocIndicator& terms = *indicator;
    if (terms.fields().empty()) {
        return;
    }
    int satisfied = 0;
    if (allTermsHold<StringIndicatorItem>(terms, 'J', Name, satisfied) &&
        allTermsHold<UIntIndicatorItem>(terms, 'K', SizeInBytes, satisfied)) {
        recordHit(*this, indicator, satisfied, "Adding FilePeSection HIT: ");
    }
}

CertificatesProperty::CertificatesProperty(const fetch_property_callback_t& fetch)
    : DocumentTypeProperty<FileCertificateInfo::List::Ptr>(fetch) {}

PeSectionsProperty::PeSectionsProperty(const fetch_property_callback_t& fetch)
    : DocumentTypeProperty<FilePeSection::List::Ptr>(fetch) {}

// ---------------------------------------------------------------------------
// The file item

namespace {

// A record step: the terms of the given codes must all hold for one record
// of the list. Adds the number of those terms to `satisfied`; true when
// there are none. A null list satisfies no term.
template <class ListProperty>
bool someRecordHolds(const EvaluationContext::Ptr& context, const OpenIocIndicator& indicator,
                     const std::string& codes, const boost::shared_ptr<ListProperty>& list,
                     int& satisfied, const char* noTerms, const char* someTerms) {
    // Most indicators have no record terms: decide that before building
    // anything, since every file that got this far comes through here.
    const OpenIocIndicator::FieldDictionary& fields = indicator.fields();
    OpenIocIndicator::Ptr recordTerms;
    for (char code : codes) {
        const OpenIocIndicator::FieldDictionary::const_iterator found = fields.find(code);
        if (found == fields.end()) {
            continue;
        }
        if (!recordTerms) {
            recordTerms = boost::make_shared<OpenIocIndicator>(indicator.indicatorId());
        }
        recordTerms->addFields(*found->second);
    }
    if (!recordTerms || recordTerms->numFields() == 0) {
        LOG_TRACE(noTerms);
        return true;
    }
    satisfied += recordTerms->numFields();
    LOG_DEBUG(someTerms);
    list->maybeFetch();
    BOOST_ASSERT(list->isSet());
    if (list->isNull()) {
        return false;
    }
    if (list->value()) {
        for (const auto& record : *list->value()) {
            record->evaluate(context, recordTerms);
            if (recordTerms->hasHit()) {
                break;
            }
        }
    }
    return recordTerms->hasHit();
}

// The hash terms against hashes a source already supplied; fetches nothing.
// Its terms are counted where the hashes are computed.
bool knownHashesHold(const OpenIocIndicator& indicator,
                     const StringDocumentTypeProperty<true>::Ptr& md5,
                     const StringDocumentTypeProperty<true>::Ptr& sha1,
                     const StringDocumentTypeProperty<true>::Ptr& sha256) {
    int notCounted = 0;
    return (!md5->isSet() || allTermsHold<StringIndicatorItem>(indicator, 'A', md5, notCounted)) &&
           (!sha1->isSet() ||
            allTermsHold<StringIndicatorItem>(indicator, 'B', sha1, notCounted)) &&
           (!sha256->isSet() ||
            allTermsHold<StringIndicatorItem>(indicator, 'C', sha256, notCounted));
}

}  // namespace

FileItem::FileItem(const std::string& fullPath, std::string source, bool expensive)
    : source(std::move(source)), _path(fullPath), _expensive(expensive) {
    // The name properties get their values from make().
    FileName = boost::make_shared<UTF8StringDocumentTypeProperty<false>>(&fail_fetch);
    FullPath = boost::make_shared<UTF8StringDocumentTypeProperty<false>>(&fail_fetch);
    Extension = boost::make_shared<UTF8StringDocumentTypeProperty<false>>(&fail_fetch);
    FilePath = boost::make_shared<UTF8StringDocumentTypeProperty<false>>(&fail_fetch);
    FileSize = boost::make_shared<UInt64DocumentTypeProperty<true>>(
        [this]() { return fetchFileAttributes(); });
    MD5 = boost::make_shared<StringDocumentTypeProperty<true>>([this]() { return calculateMD5(); });
    SHA1 =
        boost::make_shared<StringDocumentTypeProperty<true>>([this]() { return calculateSHA1(); });
    SHA256 = boost::make_shared<StringDocumentTypeProperty<true>>(
        [this]() { return calculateSHA256(); });
}

FileItem::~FileItem() = default;

void FileItem::initFromPath() {
    const std::string fullPath = _path.string();
    const FullPathParts parts = splitFullPath(fullPath);
    *FullPath = fullPath;
    *Extension = parts.extension;
    *FileName = parts.fileName;
    *FilePath = parts.filePath;
}

bool FileItem::allPropertiesExist() const {
    return FileName && FullPath && Extension && FilePath && IsSigned && IsTrusted &&
           DllExportName && ExportNumNames && ExportTimestamp && CompileTime && PeType &&
           ExportCount && ExportFunctions && ImportFunctions && FileSize && MD5 && SHA1 && SHA256 &&
           Certificates && PeSections;
}

std::string FileItem::toStr() const {
    BOOST_ASSERT(20 == (*this).numProperties());
    std::string text;
    if (!source.empty()) {
        text = "[" + source + "] ";
    }
    return text + "FileItem: " + FullPath->value();
}

uint16_t FileItem::numProperties() const {
    return 20;
}

Poco::JSON::Object::Ptr FileItem::serialize() {
    throw common::Exception("serialize not implemented");
}

void FileItem::evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) {
    BOOST_ASSERT(20 == (*this).numProperties());
    const OpenIocIndicator& terms = *indicator;
    if (terms.fields().empty()) {
        return;
    }
    int satisfied = 0;
    const bool allHold =
        allTermsHold<StringIndicatorItem>(terms, '9', FullPath, satisfied) &&
        allTermsHold<FilePathIndicatorItem>(terms, 'I', FilePath, satisfied) &&
        allTermsHold<FileNameIndicatorItem>(terms, '0', FileName, satisfied, Extension->value()) &&
        allTermsHold<FileExtensionIndicatorItem>(terms, 'D', Extension, satisfied) &&
        knownHashesHold(terms, MD5, SHA1, SHA256) &&
        allTermsHold<UInt64IndicatorItem>(terms, '8', FileSize, satisfied) &&
        allTermsHold<BoolIndicatorItem>(terms, 'F', IsSigned, satisfied) &&
        allTermsHold<BoolIndicatorItem>(terms, 'G', IsTrusted, satisfied) &&
        someRecordHolds(context, terms, "1", Certificates, satisfied,
                        "No certificate items to evaluate",
                        "We have certificate related items to evaluate") &&
        allTermsHold<StringIndicatorItem>(terms, 'H', PeType, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, '3', DllExportName, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, '4', ExportFunctions, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, '7', ImportFunctions, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, 'E', CompileTime, satisfied) &&
        allTermsHold<UIntIndicatorItem>(terms, '2', ExportCount, satisfied) &&
        allTermsHold<UIntIndicatorItem>(terms, '5', ExportNumNames, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, '6', ExportTimestamp, satisfied) &&
        someRecordHolds(context, terms, "JK", PeSections, satisfied, "No pe section fields.",
                        "We have pe section related items to evaluate") &&
        allTermsHold<StringIndicatorItem>(terms, 'A', MD5, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, 'B', SHA1, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, 'C', SHA256, satisfied);
    if (allHold) {
        recordHit(*this, indicator, satisfied, "Adding FileItem HIT: ");
    } else if (!_examinationError.empty() && source == "atrest") {
        // A file the indicator named that could not be read is not the same
        // answer as an absent one: say why.
        indicator->addMessageResult(SEVERITY_WARNING, unexaminableMessage(FullPath->value(),
                                                                          _examinationError));
    }
}

std::string FileItem::unexaminableMessage(const std::string& fullPath, const std::string& why) {
    return "Cannot examine " + fullPath + ": " + why;
}

bool FileItem::namesNoFile() const {
    return _path.native().find('\0') != std::string::npos;
}

bool FileItem::calculateHash(DocumentTypeProperty<std::string>& property,
                             std::string (*digest)(const boost::filesystem::path&),
                             const char* name) {
    if (!_expensive) {
        throw EvaluationException(
            false, SEVERITY_INFO,
            "hash is not available because expensive operations are disabled");
    }
    try {
        if (namesNoFile()) {
            throw common::Exception("Path holds a NUL byte");
        }
        // FileHasher opens without blocking and reads regular files only.
        property = digest(_path);
    } catch (const std::exception& error) {
        LOG_WARN("Caught exception. No " << name << " will be avialable for file: "
                                         << FullPath->value() << " error=" << error.what());
        property.setNull();
        _examinationError = error.what();
        return false;
    }
    return true;
}

bool FileItem::calculateMD5() {
    return calculateHash(*MD5, &common::FileHasher::MD5, "MD5");
}

bool FileItem::calculateSHA1() {
    return calculateHash(*SHA1, &common::FileHasher::Sha1, "SHA1");
}

bool FileItem::calculateSHA256() {
    return calculateHash(*SHA256, &common::FileHasher::Sha256, "SHA256");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
