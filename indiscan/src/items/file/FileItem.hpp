#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <indiscan/DocumentTypeProperty.hpp>
#include <indiscan/DocumentTypes.hpp>
#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Containers.hpp"
#include "FileHasher.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

template <class Object>
class ItemSteps;
template <class Object>
struct ItemStep;

// The directory separator of this platform's full paths.
extern const char kPathSeparator;

// Removes separators from the front of the text, then from its back; those
// inside stay.
std::string trimPathSlashes(const std::string& text, char separator = kPathSeparator);

// The directory part as file items store it: everything after the first
// separator (the root, or the drive), trimmed of separators; empty when the
// text holds no separator.
std::string filePathFromFull(const std::string& directory, char separator = kPathSeparator);

// The name parts of a full path, split by text alone (no file is looked at).
struct FullPathParts {
    std::string fileName;
    std::string extension;
    std::string filePath;
};
FullPathParts splitFullPath(const std::string& fullPath, char separator = kPathSeparator);

// One signing certificate of a file.
class FileCertificateInfo : public ADocumentType {
public:
    typedef boost::shared_ptr<FileCertificateInfo> Ptr;
    typedef common::Vector<Ptr> List;

    // Every property starts null; the platform fills what it knows.
    FileCertificateInfo();
    ~FileCertificateInfo() override;

    std::string toStr() const override;
    uint16_t numProperties() const override;
    Poco::JSON::Object::Ptr serialize() override;
    // Code "1" terms against Subject.
    void evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) override;

    UTF8StringDocumentTypeProperty<true>::Ptr Subject;
    UTF8StringDocumentTypeProperty<true>::Ptr Serial;
    UTF8StringDocumentTypeProperty<true>::Ptr NotBeforeISO8601;
    UTF8StringDocumentTypeProperty<true>::Ptr NotAfterISO8601;
};

// One section of a PE image.
class FilePeSection : public ADocumentType {
public:
    typedef boost::shared_ptr<FilePeSection> Ptr;
    typedef common::Vector<Ptr> List;

    // Both properties start null; the platform fills what it knows.
    FilePeSection();
    ~FilePeSection() override;

    std::string toStr() const override;
    uint16_t numProperties() const override;
    Poco::JSON::Object::Ptr serialize() override;
    // Code "J" terms against Name, then code "K" terms against SizeInBytes.
    void evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) override;

    UTF8StringDocumentTypeProperty<true>::Ptr Name;
    UIntDocumentTypeProperty<true>::Ptr SizeInBytes;
};

// A file's certificate list: null when the platform has no such list, and a
// set list may be empty.
class CertificatesProperty : public DocumentTypeProperty<FileCertificateInfo::List::Ptr> {
public:
    typedef boost::shared_ptr<CertificatesProperty> Ptr;
    explicit CertificatesProperty(const fetch_property_callback_t& fetch);
    explicit CertificatesProperty(PropertyFetch::Binding fetch);
    using DocumentTypeProperty<FileCertificateInfo::List::Ptr>::operator=;
};

// A file's PE section list; null and empty as for the certificates.
class PeSectionsProperty : public DocumentTypeProperty<FilePeSection::List::Ptr> {
public:
    typedef boost::shared_ptr<PeSectionsProperty> Ptr;
    explicit PeSectionsProperty(const fetch_property_callback_t& fetch);
    explicit PeSectionsProperty(PropertyFetch::Binding fetch);
    using DocumentTypeProperty<FilePeSection::List::Ptr>::operator=;
};

// One file, named by its full path. The four name properties are filled when
// the item is made; everything else is read from the file only when a term
// first needs it, and at most once. A platform subclass, built by make(),
// binds the properties that differ between platforms.
class FileItem : public ADocumentType {
public:
    typedef boost::shared_ptr<FileItem> Ptr;
    typedef common::Vector<Ptr> List;
    // Candidates of one source, by full path.
    typedef common::Dictionary<std::string, Ptr> Dictionary;

    // The only way to create a file item: the platform's item (LinuxFileItem
    // on Linux) with its name properties filled. `source` is the tag of the
    // candidate source ("atrest", "live", "index", "trace", or empty); with
    // `expensive` false the hashes are never computed.
    static Ptr make(std::string fullPath, std::string source, bool expensive);
    // About how many bytes of pooled memory each item made by make() takes.
    static std::size_t pooledBytesEach();

    ~FileItem() override;

    // "[<source>] FileItem: <full path>", without the bracket part when the
    // source tag is empty. The hit text of a file.
    std::string toStr() const override;
    uint16_t numProperties() const override;
    // The JSON form: "FullPath" and the costly properties already known (a
    // null property as JSON null, an unfetched one left out). Fetches nothing.
    Poco::JSON::Object::Ptr serialize() override;
    // The same, written directly: stored sets hold tens of thousands of items.
    void writeJson(std::ostream& out) override;
    // An item read back from its JSON form, with the empty source tag and
    // hashing allowed. A missing or null "FullPath" raises; a value that does
    // not convert is logged and leaves its property unfetched.
    static Ptr deserialize(Poco::JSON::Object::Ptr& object);
    // How many properties of the JSON form are known (set, null included).
    // A known property stays known, so a larger count means something was
    // learnt since the last count.
    size_t knownJsonProperties() const;

    // Fills PeType from captured "otool -hRML" output: "executable" or
    // "dll" for those Mach-O file types, else null.
    void parse_OSX_otool(const std::string& stdoutFile);
    void parse_OSX_otool(std::istream& output);
    // Every term must hold. Terms are taken in the order of steps(),
    // cheapest first (names and paths, hashes a source already supplied,
    // size, ...), hashes to be computed last, and the first false term ends
    // the evaluation, so nothing behind it is read from the file.
    void evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) override;

    // The evaluation order: the steps with their codes and properties.
    static const ItemSteps<FileItem>& steps();
    // The fetch of each step of steps() that `fetchOf` gives for its
    // property's name (null where it gives none). A platform decides this
    // once: every item binds the same way.
    static std::vector<PropertyFetch::Call> fetchesByStep(
        const std::function<PropertyFetch::Call(const std::string& property)>& fetchOf);
    // Where the step stands in steps().
    static std::size_t indexOf(const ItemStep<FileItem>& step);

    // Fetch callbacks. Each settles its property (a value, or null when the
    // file cannot be examined) and returns false when an error made it null.
    // FileSize is null for anything but a regular file.
    bool fetchFileAttributes();
    // These raise instead when expensive operations are disabled, leaving the
    // property unset.
    bool calculateMD5();
    bool calculateSHA1();
    bool calculateSHA256();

    boost::filesystem::path path() const { return FullPath->value(); }
    bool expensiveOperationsEnabled() const { return _expensive; }
    // Why the file exists but could not be examined (its status or contents
    // could not be read, or it is no regular file); empty when nothing failed
    // or the file is absent.
    const std::string& examinationError() const { return _examinationError; }
    // The warning an indicator gets for a file it named that exists but
    // could not be examined.
    static std::string unexaminableMessage(const std::string& fullPath, const std::string& why);

    // Where the candidate came from; a later source that meets the same file
    // appends "+" and its own tag.
    std::string source;

    // The properties; their codes are in steps().
    UTF8StringDocumentTypeProperty<false>::Ptr FileName;
    UTF8StringDocumentTypeProperty<false>::Ptr FullPath;
    UTF8StringDocumentTypeProperty<false>::Ptr Extension;
    UTF8StringDocumentTypeProperty<false>::Ptr FilePath;
    BoolDocumentTypeProperty<true>::Ptr IsSigned;
    BoolDocumentTypeProperty<true>::Ptr IsTrusted;
    UTF8StringDocumentTypeProperty<true>::Ptr DllExportName;
    UIntDocumentTypeProperty<true>::Ptr ExportNumNames;
    StringDocumentTypeProperty<true>::Ptr ExportTimestamp;
    StringDocumentTypeProperty<true>::Ptr CompileTime;
    StringDocumentTypeProperty<true>::Ptr PeType;
    UIntDocumentTypeProperty<true>::Ptr ExportCount;
    StringListDocumentTypeProperty<true>::Ptr ExportFunctions;
    StringListDocumentTypeProperty<true>::Ptr ImportFunctions;
    UInt64DocumentTypeProperty<true>::Ptr FileSize;
    StringDocumentTypeProperty<true>::Ptr MD5;
    StringDocumentTypeProperty<true>::Ptr SHA1;
    StringDocumentTypeProperty<true>::Ptr SHA256;
    CertificatesProperty::Ptr Certificates;  // records: subject
    PeSectionsProperty::Ptr PeSections;      // records: name, size

protected:
    // Leaves every property empty; the platform subclass's constructor binds
    // them (bindProperties).
    FileItem(std::string fullPath, std::string source, bool expensive);

    // Gives every property its object: the name properties get their values
    // from make(), the size and the hashes are read here, and the others are
    // fetched through the callback platformFetch returns for their step.
    void bindProperties(
        const std::function<PropertyFetch::Binding(const ItemStep<FileItem>& step)>& platformFetch);
    // The same with the fetch `ownFetch` gives for a step, called on this
    // item; a step it gives none for is one the platform does not read yet,
    // whose terms are reported as unsupported.
    void bindProperties(PropertyFetch::Call (*ownFetch)(const ItemStep<FileItem>& step));

    // Fills FullPath, Extension, FileName and FilePath from the full path.
    void initFromPath();

    bool allPropertiesExist() const;

private:
    bool calculateHash(DocumentTypeProperty<std::string>& property,
                       std::string (*digest)(const boost::filesystem::path&,
                                             const common::FileHasher::Expired&),
                       const char* name);
    // A NUL byte would cut the path short at the system call, which would
    // then examine another file.
    bool namesNoFile() const;

    // The full path from construction until initFromPath names the item.
    std::string _unnamedPath;
    const bool _expensive;
    std::string _examinationError;
    // The evaluation under way, while evaluate runs: hashing stops at its end time.
    const EvaluationContext* _evaluating = nullptr;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
