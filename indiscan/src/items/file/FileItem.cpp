#include "items/file/FileItem.hpp"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSONString.h>
#include <Poco/Types.h>
#include <algorithm>
#include <array>
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <cstring>
#include <exception>
#include <vector>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/IndicatorItem.hpp>

#include <indiscan/ItemSteps.hpp>
#include "Encodings.hpp"
#include "Exception.hpp"
#include "FileHasher.hpp"
#include "Logging.hpp"
#include "SlabPool.hpp"
#include "items/file/FileIndicatorItems.hpp"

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

CertificatesProperty::CertificatesProperty(PropertyFetch::Binding fetch)
    : DocumentTypeProperty<FileCertificateInfo::List::Ptr>(fetch) {}

PeSectionsProperty::PeSectionsProperty(PropertyFetch::Binding fetch)
    : DocumentTypeProperty<FilePeSection::List::Ptr>(fetch) {}

// ---------------------------------------------------------------------------
// The file item

namespace {

// The hash terms against hashes a source already supplied; fetches nothing.
// Its terms are counted where the hashes are computed.
bool knownHashesHold(FileItem& item, StepRun& run) {
    int notCounted = 0;
    return (!item.MD5->isSet() ||
            allTermsHold<StringIndicatorItem>(run.terms, 'A', item.MD5, notCounted)) &&
           (!item.SHA1->isSet() ||
            allTermsHold<StringIndicatorItem>(run.terms, 'B', item.SHA1, notCounted)) &&
           (!item.SHA256->isSet() ||
            allTermsHold<StringIndicatorItem>(run.terms, 'C', item.SHA256, notCounted));
}

// A name term sees the extension too.
bool fileNameHolds(FileItem& item, StepRun& run) {
    return allTermsHold<FileNameIndicatorItem>(run.terms, '0', item.FileName, run.satisfied,
                                               item.Extension->value());
}

}  // namespace

std::vector<PropertyFetch::Call> FileItem::fetchesByStep(
    const std::function<PropertyFetch::Call(const std::string& property)>& fetchOf) {
    const std::vector<ItemStep<FileItem>>& all = steps().steps();
    std::vector<PropertyFetch::Call> calls(all.size(), nullptr);
    for (std::size_t i = 0; i < all.size(); ++i) {
        calls[i] = fetchOf(all[i].property ? all[i].property : "");
    }
    return calls;
}

std::size_t FileItem::indexOf(const ItemStep<FileItem>& step) {
    return static_cast<std::size_t>(&step - steps().steps().data());
}

const ItemSteps<FileItem>& FileItem::steps() {
    typedef FileItem F;
    static const ItemSteps<FileItem> table(
        {
            termStep<StringIndicatorItem>('9', "FullPath", &F::FullPath),
            termStep<FilePathIndicatorItem>('I', "FilePath", &F::FilePath),
            propertyStep("0", "FileName", &F::FileName, &fileNameHolds),
            termStep<FileExtensionIndicatorItem>('D', "Extension", &F::Extension),
            customStep<FileItem>("", &knownHashesHold),
            termStep<UInt64IndicatorItem>('8', "FileSize", &F::FileSize),
            termStep<BoolIndicatorItem>('F', "IsSigned", &F::IsSigned),
            termStep<BoolIndicatorItem>('G', "IsTrusted", &F::IsTrusted),
            recordStep("1", "Certificates", &F::Certificates, "No certificate items to evaluate",
                       "We have certificate related items to evaluate"),
            termStep<StringIndicatorItem>('H', "PeType", &F::PeType),
            termStep<StringIndicatorItem>('3', "DllExportName", &F::DllExportName),
            termStep<StringIndicatorItem>('4', "ExportFunctions", &F::ExportFunctions),
            termStep<StringIndicatorItem>('7', "ImportFunctions", &F::ImportFunctions),
            termStep<StringIndicatorItem>('E', "CompileTime", &F::CompileTime),
            termStep<UIntIndicatorItem>('2', "ExportCount", &F::ExportCount),
            termStep<UIntIndicatorItem>('5', "ExportNumNames", &F::ExportNumNames),
            termStep<StringIndicatorItem>('6', "ExportTimestamp", &F::ExportTimestamp),
            recordStep("JK", "PeSections", &F::PeSections, "No pe section fields.",
                       "We have pe section related items to evaluate"),
            // Computed last: the most expensive.
            termStep<StringIndicatorItem>('A', "MD5", &F::MD5),
            termStep<StringIndicatorItem>('B', "SHA1", &F::SHA1),
            termStep<StringIndicatorItem>('C', "SHA256", &F::SHA256),
        },
        ItemEnd{"Adding FileItem HIT: "});
    return table;
}

FileItem::FileItem(std::string fullPath, std::string source, bool expensive)
    : source(std::move(source)), _unnamedPath(std::move(fullPath)), _expensive(expensive) {}

FileItem::~FileItem() = default;

void FileItem::initFromPath() {
    // Kept once, in FullPath: tens of thousands of items are held at a time.
    FullPathParts parts = splitFullPath(_unnamedPath);
    FullPath->assign(std::move(_unnamedPath));
    Extension->assign(std::move(parts.extension));
    FileName->assign(std::move(parts.fileName));
    FilePath->assign(std::move(parts.filePath));
}

namespace {

// The properties by name, in the order of the block's members.
const char* const kBlockOrder[] = {
    "FileName",  "FullPath",      "Extension",       "FilePath",        "IsSigned",
    "IsTrusted", "DllExportName", "ExportNumNames",  "ExportTimestamp", "CompileTime",
    "PeType",    "ExportCount",   "ExportFunctions", "ImportFunctions", "FileSize",
    "MD5",       "SHA1",          "SHA256",          "Certificates",    "PeSections"};
const size_t kBlockSize = sizeof(kBlockOrder) / sizeof(kBlockOrder[0]);

// A file's properties in one block: the live files alone are tens of
// thousands of items, and one allocation each is much cheaper than twenty.
// The item's pointers share the block's ownership.
struct FileProperties {
    typedef std::array<PropertyFetch::Binding, kBlockSize> Fetches;

    explicit FileProperties(const Fetches& fetch)
        : fileName(fetch[0]),
          fullPath(fetch[1]),
          extension(fetch[2]),
          filePath(fetch[3]),
          isSigned(fetch[4]),
          isTrusted(fetch[5]),
          dllExportName(fetch[6]),
          exportNumNames(fetch[7]),
          exportTimestamp(fetch[8]),
          compileTime(fetch[9]),
          peType(fetch[10]),
          exportCount(fetch[11]),
          exportFunctions(fetch[12]),
          importFunctions(fetch[13]),
          fileSize(fetch[14]),
          md5(fetch[15]),
          sha1(fetch[16]),
          sha256(fetch[17]),
          certificates(fetch[18]),
          peSections(fetch[19]) {}

    UTF8StringDocumentTypeProperty<false> fileName, fullPath, extension, filePath;
    BoolDocumentTypeProperty<true> isSigned, isTrusted;
    UTF8StringDocumentTypeProperty<true> dllExportName;
    UIntDocumentTypeProperty<true> exportNumNames;
    StringDocumentTypeProperty<true> exportTimestamp, compileTime, peType;
    UIntDocumentTypeProperty<true> exportCount;
    StringListDocumentTypeProperty<true> exportFunctions, importFunctions;
    UInt64DocumentTypeProperty<true> fileSize;
    StringDocumentTypeProperty<true> md5, sha1, sha256;
    CertificatesProperty certificates;
    PeSectionsProperty peSections;
};

// Who fetches a property.
enum class Fetcher { Given, Attributes, MD5, SHA1, SHA256, Platform };

struct Binding {
    size_t slot;  // in the block
    Fetcher fetcher;
};

// One binding per property step, in the order of steps().properties():
// worked out once from the names, since every item binds the same way.
const std::vector<Binding>& bindings() {
    static const std::vector<Binding> table = [] {
        std::vector<Binding> result;
        for (const ItemStep<FileItem>* step : FileItem::steps().properties()) {
            const std::string name = step->property;
            const size_t slot = static_cast<size_t>(
                std::find(kBlockOrder, kBlockOrder + kBlockSize, name) - kBlockOrder);
            if (slot == kBlockSize) {
                throw common::Exception("No place for the file property " + name);
            }
            Fetcher fetcher = Fetcher::Platform;
            if (name == "FullPath" || name == "FilePath" || name == "FileName" ||
                name == "Extension") {
                fetcher = Fetcher::Given;  // given their values by make()
            } else if (name == "FileSize") {
                fetcher = Fetcher::Attributes;
            } else if (name == "MD5") {
                fetcher = Fetcher::MD5;
            } else if (name == "SHA1") {
                fetcher = Fetcher::SHA1;
            } else if (name == "SHA256") {
                fetcher = Fetcher::SHA256;
            }
            result.push_back(Binding{slot, fetcher});
        }
        return result;
    }();
    return table;
}

// The fetches every platform shares: plain functions of the item, held in
// two words by each property.
bool fetchAttributesOf(void* item) {
    return static_cast<FileItem*>(item)->fetchFileAttributes();
}
bool md5Of(void* item) {
    return static_cast<FileItem*>(item)->calculateMD5();
}
bool sha1Of(void* item) {
    return static_cast<FileItem*>(item)->calculateSHA1();
}
bool sha256Of(void* item) {
    return static_cast<FileItem*>(item)->calculateSHA256();
}

}  // namespace

std::size_t FileItem::pooledBytesEach() {
    // The item and its property block, each with its shared count (a few
    // words, rounded up).
    const std::size_t kSharedCountBytes = 32;
    return sizeof(FileItem) + sizeof(FileProperties) + 2 * kSharedCountBytes;
}

namespace {

bool notReadHere(void* step) {
    return throwNotYetImplementedFor(static_cast<const ItemStep<FileItem>*>(step)->property);
}

}  // namespace

void FileItem::bindProperties(PropertyFetch::Call (*ownFetch)(const ItemStep<FileItem>& step)) {
    // Plain functions of the item or the step, so no callback allocates: the
    // live files alone are tens of thousands of items.
    bindProperties([this, ownFetch](const ItemStep<FileItem>& step) -> PropertyFetch::Binding {
        const PropertyFetch::Call fetch = ownFetch(step);
        if (fetch) {
            return {fetch, this};
        }
        return {&notReadHere, const_cast<ItemStep<FileItem>*>(&step)};
    });
}

void FileItem::bindProperties(
    const std::function<PropertyFetch::Binding(const ItemStep<FileItem>& step)>& platformFetch) {
    const std::vector<const ItemStep<FileItem>*>& properties = steps().properties();
    const std::vector<Binding>& how = bindings();
    FileProperties::Fetches fetches;
    for (size_t i = 0; i < properties.size(); ++i) {
        PropertyFetch::Binding& fetch = fetches[how[i].slot];
        switch (how[i].fetcher) {
            case Fetcher::Given:
                fetch = PropertyFetch::never();
                break;
            case Fetcher::Attributes:
                fetch = PropertyFetch::Binding{&fetchAttributesOf, this};
                break;
            case Fetcher::MD5:
                fetch = PropertyFetch::Binding{&md5Of, this};
                break;
            case Fetcher::SHA1:
                fetch = PropertyFetch::Binding{&sha1Of, this};
                break;
            case Fetcher::SHA256:
                fetch = PropertyFetch::Binding{&sha256Of, this};
                break;
            case Fetcher::Platform:
                fetch = platformFetch(*properties[i]);
                break;
        }
    }
    const boost::shared_ptr<FileProperties> block =
        boost::allocate_shared<FileProperties>(common::SlabAllocator<FileProperties>(), fetches);
    FileName = propertyIn(block, block->fileName);
    FullPath = propertyIn(block, block->fullPath);
    Extension = propertyIn(block, block->extension);
    FilePath = propertyIn(block, block->filePath);
    IsSigned = propertyIn(block, block->isSigned);
    IsTrusted = propertyIn(block, block->isTrusted);
    DllExportName = propertyIn(block, block->dllExportName);
    ExportNumNames = propertyIn(block, block->exportNumNames);
    ExportTimestamp = propertyIn(block, block->exportTimestamp);
    CompileTime = propertyIn(block, block->compileTime);
    PeType = propertyIn(block, block->peType);
    ExportCount = propertyIn(block, block->exportCount);
    ExportFunctions = propertyIn(block, block->exportFunctions);
    ImportFunctions = propertyIn(block, block->importFunctions);
    FileSize = propertyIn(block, block->fileSize);
    MD5 = propertyIn(block, block->md5);
    SHA1 = propertyIn(block, block->sha1);
    SHA256 = propertyIn(block, block->sha256);
    Certificates = propertyIn(block, block->certificates);
    PeSections = propertyIn(block, block->peSections);
}

bool FileItem::allPropertiesExist() const {
    return steps().allPropertiesExist(*this);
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
    return steps().numProperties();
}

namespace {

// A property that is set goes out as its key, with JSON null when null.
template <class Json, class Property>
void putKnown(Poco::JSON::Object& object, const std::string& key, const Property& property) {
    if (!property.isSet()) {
        return;
    }
    if (property.isNull()) {
        object.set(key, Poco::Dynamic::Var());
    } else {
        object.set(key, static_cast<Json>(property.value()));
    }
}

// The reverse: no key leaves the property unfetched, null sets it null.
template <class Json, class Property>
void takeKnown(const Poco::JSON::Object& object, const std::string& key, Property& property) {
    if (!object.has(key)) {
        return;
    }
    const Poco::Dynamic::Var value = object.get(key);
    if (value.isEmpty()) {
        property.setNull();
        return;
    }
    try {
        property = value.convert<Json>();
    } catch (const std::exception& e) {
        LOG_WARN("Failed to deserialize: " << key << ". " << e.what());
    }
}

// A path that is not UTF-8 cannot be a JSON text, which a strict reader
// refuses with the whole set: it goes as readable text (its stray bytes as
// Latin-1 characters) with its bytes beside it in base64, under a key that
// sorts right after "FullPath". A set without the key reads as it always did.
const char* const kPathBytesKey = "FullPathBytes";

std::string storedPath(const Poco::JSON::Object& object) {
    if (object.has(kPathBytesKey)) {
        const Poco::Dynamic::Var bytes = object.get(kPathBytesKey);
        if (bytes.isString()) {
            try {
                return common::base64_decode(bytes.extract<std::string>());
            } catch (const std::exception& e) {
                LOG_WARN("Failed to deserialize: " << kPathBytesKey << ". " << e.what());
            }
        }
    }
    // Throws on a missing or null path: the caller drops the whole set.
    return object.get("FullPath").convert<std::string>();
}

// Every direction walks the keys in this order: a JSON object's own (sorted
// by name), which the direct writer keeps. "FullPath" is handled apart.
template <class Item, class Visit>
void eachJsonKey(Item& item, Visit&& visit) {
    visit.template operator()<std::string>("CompileTime", *item.CompileTime);
    visit.template operator()<std::string>("DllExportName", *item.DllExportName);
    visit.template operator()<Poco::UInt32>("ExportCount", *item.ExportCount);
    visit.template operator()<Poco::UInt32>("ExportNumNames", *item.ExportNumNames);
    visit.template operator()<std::string>("ExportTimestamp", *item.ExportTimestamp);
    visit.template operator()<Poco::UInt64>("FileSize", *item.FileSize);
    visit.template operator()<bool>("IsSigned", *item.IsSigned);
    visit.template operator()<bool>("IsTrusted", *item.IsTrusted);
    visit.template operator()<std::string>("MD5", *item.MD5);
    visit.template operator()<std::string>("PeType", *item.PeType);
    visit.template operator()<std::string>("SHA1", *item.SHA1);
    visit.template operator()<std::string>("SHA256", *item.SHA256);
}

// Room for a typical item's JSON text, so that building it seldom regrows.
const std::size_t kJsonBytesGuess = 256;

// The JSON text is built in a string and handed to the stream in one write
// per item: tens of thousands of items are written at a time, and a stream
// costs more per call than a string per append.
void writeJsonValue(std::string& out, bool value) {
    out += value ? "true" : "false";
}
void writeJsonValue(std::string& out, Poco::UInt64 value) {
    out += std::to_string(value);
}
void writeJsonValue(std::string& out, Poco::UInt32 value) {
    out += std::to_string(value);
}
void writeJsonValue(std::string& out, const std::string& value) {
    // Printable ASCII without quote or backslash goes out as it is, as the
    // library would write it; anything else through the library.
    for (const char c : value) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            out += Poco::toJSON(value, Poco::JSON_WRAP_STRINGS);
            return;
        }
    }
    out += '"';
    out += value;
    out += '"';
}

// Writes the members as the JSON library writes the object serialize()
// builds: the same keys, order, escapes and numbers.
struct WriteKey {
    std::string& out;
    const std::string& fullPath;
    bool pathWritten = false;
    bool first = true;

    template <class Json, class Property>
    void operator()(const char* key, const Property& property) {
        if (!pathWritten && std::strcmp(key, "FullPath") > 0) {
            writePath();
        }
        if (!property.isSet()) {
            return;
        }
        member(key);
        if (property.isNull()) {
            out += "null";
        } else {
            writeJsonValue(out, static_cast<Json>(property.value()));
        }
    }

    void writePath() {
        member("FullPath");
        if (common::is_utf8(fullPath)) {
            writeJsonValue(out, fullPath);
        } else {
            writeJsonValue(out, common::utf8_or_latin1(fullPath));
            member(kPathBytesKey);
            writeJsonValue(out, common::base64_encode(fullPath));
        }
        pathWritten = true;
    }

    void member(const char* key) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += '"';
        out += key;
        out += "\":";
    }
};

struct PutKey {
    Poco::JSON::Object& object;
    template <class Json, class Property>
    void operator()(const char* key, const Property& property) const {
        putKnown<Json>(object, key, property);
    }
};

struct TakeKey {
    const Poco::JSON::Object& object;
    template <class Json, class Property>
    void operator()(const char* key, Property& property) const {
        takeKnown<Json>(object, key, property);
    }
};

struct CountKnown {
    size_t& known;
    template <class Json, class Property>
    void operator()(const char* /*key*/, const Property& property) const {
        known += property.isSet() ? 1 : 0;
    }
};

}  // namespace

size_t FileItem::knownJsonProperties() const {
    size_t known = FullPath->isSet() ? 1 : 0;
    eachJsonKey(*this, CountKnown{known});
    return known;
}

Poco::JSON::Object::Ptr FileItem::serialize() {
    BOOST_ASSERT_MSG(this->FullPath->isSet() && !this->FullPath->isNull(),
                     "this->FullPath->isSet() && !this->FullPath->isNull()");
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
    const std::string& path = FullPath->value();
    if (common::is_utf8(path)) {
        object->set("FullPath", path);
    } else {
        object->set("FullPath", common::utf8_or_latin1(path));
        object->set(kPathBytesKey, common::base64_encode(path));
    }
    eachJsonKey(*this, PutKey{*object});
    return object;
}

void FileItem::writeJson(std::ostream& out) {
    BOOST_ASSERT_MSG(this->FullPath->isSet() && !this->FullPath->isNull(),
                     "this->FullPath->isSet() && !this->FullPath->isNull()");
    // One buffer for all the items a thread writes: a set is tens of
    // thousands of them.
    static thread_local std::string text;
    text.clear();
    text.reserve(kJsonBytesGuess);
    text += '{';
    WriteKey write{text, FullPath->value()};
    eachJsonKey(*this, write);
    if (!write.pathWritten) {
        write.writePath();
    }
    text += '}';
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

FileItem::Ptr FileItem::deserialize(Poco::JSON::Object::Ptr& object) {
    const Ptr item = make(storedPath(*object), "", true);
    eachJsonKey(*item, TakeKey{*object});
    return item;
}

void FileItem::evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) {
    BOOST_ASSERT(20 == (*this).numProperties());
    // Hashing fetched by the steps stops at the run's end time.
    struct Evaluating {
        Evaluating(const EvaluationContext*& slot, const EvaluationContext* context) : _slot(slot) {
            _slot = context;
        }
        ~Evaluating() { _slot = nullptr; }
        const EvaluationContext*& _slot;
    } evaluating(_evaluating, context.get());
    if (!steps().evaluate(*this, context, indicator) && !_examinationError.empty() &&
        source == "atrest") {
        // A file the indicator named that could not be read is not the same
        // answer as an absent one: say why.
        indicator->addMessageResult(SEVERITY_WARNING,
                                    unexaminableMessage(FullPath->value(), _examinationError));
    }
}

std::string FileItem::unexaminableMessage(const std::string& fullPath, const std::string& why) {
    return "Cannot examine " + fullPath + ": " + why;
}

bool FileItem::namesNoFile() const {
    return FullPath->value().find('\0') != std::string::npos;
}

bool FileItem::calculateHash(DocumentTypeProperty<std::string>& property,
                             std::string (*digest)(const boost::filesystem::path&,
                                                   const common::FileHasher::Expired&),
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
        const EvaluationContext* const evaluating = _evaluating;
        property = digest(path(), [evaluating] { return evaluating && evaluating->isEndTime(); });
    } catch (const common::FileHasher::TimedOut&) {
        // The run's time is up: this indicator ends with the time-out, the
        // others keep what they have.
        throw EvaluationTimeoutException();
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
