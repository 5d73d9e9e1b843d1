/*
 * Fills a Windows file's properties in three groups: the size, the PE header fields, and the
 * signature with its certificates. The constructor binds properties to plain functions chosen by
 * itemFetch, and those call back into fetchHeaderInfo or fetchSigFields, so asking for one
 * property fills its whole group. Each fetch sets its properties to null before it does anything
 * that can throw, then overwrites them with what it reads. A std::exception ends the fetch as a
 * logged warning and a false return. The groups share no state but the path, so they can run in
 * whichever order they are asked for.
 */
#include "items/file/FileItem_windows.hpp"

#include <windows.h>

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <indiscan/ItemSteps.hpp>

#include "Encodings.hpp"
#include "Exception.hpp"
#include "Logging.hpp"
#include "SlabPool.hpp"
#include "WideText.hpp"
#include "WindowsErrorException.hpp"
#include "WindowsHeaderInfo.hpp"
#include "WindowsTrustVerifier.hpp"
#include "Wow64Handler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

const char kPathSeparator = '\\';

FileItem::Ptr FileItem::make(std::string fullPath, std::string source, bool expensive) {
    // From the pool of file items: the live files alone are tens of thousands.
    const Ptr item = boost::allocate_shared<WindowsFileItem>(
        common::SlabAllocator<WindowsFileItem>(), WindowsFileItem::Key(), std::move(fullPath),
        std::move(source), expensive);
    BOOST_ASSERT(item);
    item->initFromPath();
    BOOST_ASSERT(item->allPropertiesExist());
    return item;
}

// False means an exception was caught. A directory returns true and leaves the size null.
bool FileItem::fetchFileAttributes() {
    // Settled first, so the size counts as fetched whatever happens next.
    FileSize->setNull();
    try {
        // c_str() passes a string that ends at its first NUL, so without this check only the front
        // part of such a path would be looked up.
        if (namesNoFile()) {
            throw common::Exception("Path holds a NUL byte");
        }
        // The size arrives as two 32-bit halves. The high one is widened before the shift, because
        // shifting a 32-bit value by 32 is undefined. A 5 GiB file gives high 1 and low
        // 0x40000000, which join to 5368709120.
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        {
            // Lives only for this block. On failure the exception is constructed before this
            // object is destroyed, so the destructor cannot disturb the last error before then.
            const common::Wow64Handler wow64;
            if (!GetFileAttributesExW(common::utf8_to_utf16(FullPath->value()).c_str(),
                                      GetFileExInfoStandard, &data)) {
                throw common::WindowsLastErrorException("Failed to read file attributes");
            }
        }
        // A directory has no size worth testing.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            *FileSize =
                (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
    } catch (const std::exception& error) {
        LOG_WARN("Caught exception. No attributes will be avialable for file: "
                 << FullPath->value() << " error=" << error.what());
        return false;
    }
    return true;
}

namespace {

// Wide names as UTF-8; units that form no character are dropped.
std::string utf8Of(const std::wstring& wide) {
    std::u16string units;
    units.reserve(wide.size());
    for (const wchar_t c : wide) {
        const unsigned long cp = static_cast<unsigned long>(c);
        // For U+1F600 the offset is 0xF600: its upper bits 0x3D give 0xD83D and its low ten bits
        // 0x200 give 0xDE00. Where wchar_t has 16 bits, pairs are already split and pass through
        // the branch below.
        if (cp > 0xFFFF && cp <= 0x10FFFF) {
            // Only where wchar_t is wider than a UTF-16 unit.
            units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else if (cp <= 0xFFFF) {
            units += static_cast<char16_t>(cp);
        }
    }
    return common::utf16_to_utf8(units.data(), units.size());
}

// Keeps order and duplicates. An empty input gives an empty list, not a null pointer, so "no
// exports" stays distinct from "not read".
common::Vector<std::string>::Ptr utf8List(const common::Vector<std::wstring>& names) {
    const auto list = boost::make_shared<common::Vector<std::string>>();
    list->reserve(names.size());
    for (const std::wstring& name : names) {
        list->push_back(utf8Of(name));
    }
    return list;
}

// The cast from void* checks nothing and adjusts no address: the pointer must be that of the
// WindowsFileItem itself.
bool headerInfoOf(void* item) {
    return static_cast<WindowsFileItem*>(item)->fetchHeaderInfo();
}

bool sigFieldsOf(void* item) {
    return static_cast<WindowsFileItem*>(item)->fetchSigFields();
}

// The fetch of a property the item reads itself, by its step. Decided once
// per step: every item binds the same way.
PropertyFetch::Call itemFetch(const ItemStep<FileItem>& step) {
    // Built on the first call and shared by all items afterwards, so the choice may depend on the
    // property name alone, never on one item. The lookup below is unchecked and relies on indexOf
    // staying within the table.
    static const std::vector<PropertyFetch::Call> byStep =
        FileItem::fetchesByStep([](const std::string& name) -> PropertyFetch::Call {
            // These names must match the properties fetchSigFields sets, and the next branch those
            // of fetchHeaderInfo. A property added to a fetch has to be listed here too.
            if (name == "IsSigned" || name == "IsTrusted" || name == "Certificates") {
                return &sigFieldsOf;
            } else if (name == "PeSections" || name == "CompileTime" || name == "DllExportName" ||
                       name == "ExportTimestamp" || name == "ExportFunctions" ||
                       name == "ImportFunctions" || name == "PeType" || name == "ExportNumNames" ||
                       name == "ExportCount") {
                return &headerInfoOf;
            }
            // FileSize and the other properties not named above get no function from this table.
            return nullptr;
        });
    return byStep[FileItem::indexOf(step)];
}

}  // namespace

WindowsFileItem::WindowsFileItem(Key, std::string fullPath, std::string source, bool expensive)
    : FileItem(std::move(fullPath), std::move(source), expensive) {
    // Plain functions of the item, so no callback allocates.
    bindProperties(&itemFetch);
}

WindowsFileItem::~WindowsFileItem() = default;

// Values are assigned one by one, so an error midway keeps the earlier ones: if converting the
// imports throws, CompileTime stays set while ImportFunctions, PeType and PeSections stay null.
bool WindowsFileItem::fetchHeaderInfo() {
    CompileTime->setNull();
    ExportNumNames->setNull();
    ExportCount->setNull();
    DllExportName->setNull();
    ExportTimestamp->setNull();
    ExportFunctions->setNull();
    ImportFunctions->setNull();
    PeType->setNull();
    PeSections->setNull();
    try {
        // Cut short at the NUL, the path would name another file.
        if (FullPath->value().find('\0') != std::string::npos) {
            throw common::Exception("Path holds a NUL byte");
        }
        const common::WindowsHeaderInfo info(FullPath->value());
        // Being no PE image is an answer, not a failure: true, nulls and no warning.
        if (!info.isValid()) {
            return true;
        }
        *CompileTime = info.compileTime();
        *ExportNumNames = info.exportNumNames();
        // The count of names, as the directory's name table gives them.
        *ExportCount = info.exportNumNames();
        *DllExportName = utf8Of(info.dllExportName());
        *ExportTimestamp = info.exportTimestamp();
        *ExportFunctions = utf8List(*info.exportFunctions());
        *ImportFunctions = utf8List(*info.importFunctions());
        switch (info.peType()) {
            case common::WindowsHeaderInfo::kExecutable:
                *PeType = std::string("executable");
                break;
            case common::WindowsHeaderInfo::kDll:
                *PeType = std::string("dll");
                break;
            default:
                *PeType = std::string();
                break;
        }
        // Filled completely before it is assigned, so an error in the loop leaves PeSections null
        // instead of partly filled.
        const auto sections = boost::make_shared<FilePeSection::List>();
        for (const common::PeSectionInfo& record : *info.sections()) {
            const FilePeSection::Ptr section = boost::make_shared<FilePeSection>();
            *section->Name = record.name;
            *section->SizeInBytes = record.size;
            sections->push_back(section);
        }
        *PeSections = sections;
    } catch (const std::exception& error) {
        LOG_WARN("Caught exception. Header fields may not be avialable for file: "
                 << FullPath->value() << " error=" << error.what());
        return false;
    }
    return true;
}

// Nothing is assigned until the verifier returns, so an error before that leaves all three null.
// One while the records are copied leaves only Certificates null.
bool WindowsFileItem::fetchSigFields() {
    IsTrusted->setNull();
    IsSigned->setNull();
    Certificates->setNull();
    try {
        // Cut short at the NUL, the path would name another file.
        if (FullPath->value().find('\0') != std::string::npos) {
            throw common::Exception("Path holds a NUL byte");
        }
        const std::wstring path = common::utf8_to_utf16(FullPath->value());
        // Declared outside the block so that the handle outlives the redirection change and is
        // still there for the verifier.
        common::WindowsFileHandle::Ptr file;
        {
            // Redirection stays off for the open only; a file that cannot be
            // opened goes on with the invalid handle.
            common::Wow64Handler wow64;
            file = wow64.openFile(path);
        }
        const common::WindowsTrustVerifier verifier;
        // Both flags start false and the list starts empty; an unsigned file ends with these
        // values, set and not null.
        bool trusted = false;
        bool isSigned = false;
        const auto found = boost::make_shared<common::CertificateFieldsList>();
        verifier.collectCertInfo(path, *file, trusted, isSigned, found);
        *IsTrusted = trusted;
        *IsSigned = isSigned;
        const auto certificates = boost::make_shared<FileCertificateInfo::List>();
        // A field the certificate lacks is not dereferenced; the matching property of the new
        // record is left as constructed.
        for (const common::CommonCertificateFields& fields : *found) {
            const FileCertificateInfo::Ptr record = boost::make_shared<FileCertificateInfo>();
            if (fields.subject) {
                *record->Subject = *fields.subject;
            }
            if (fields.serial) {
                *record->Serial = *fields.serial;
            }
            if (fields.notBefore) {
                *record->NotBeforeISO8601 = *fields.notBefore;
            }
            if (fields.notAfter) {
                *record->NotAfterISO8601 = *fields.notAfter;
            }
            certificates->push_back(record);
        }
        *Certificates = certificates;
    } catch (const std::exception& error) {
        LOG_WARN("Caught exception. No security fields will be avialable for file: "
                 << FullPath->value() << " error=" << error.what());
        return false;
    }
    return true;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
