/*
 * Turns the headers of a Portable Executable image into plain values: times as text, a file type,
 * section names and sizes, and exported and imported names. Both public constructors hand an open
 * file to readAll, which reads the fixed headers and the section table, then has the export and
 * import steps each load the section holding their directory and walk it in memory. Addresses in
 * those tables are RVAs, so both steps go through the same section lookup and a bounds-checked
 * view of the bytes. Damage local to a table is logged and skipped; an exception ends the reading
 * and leaves the object invalid.
 */
#include "WindowsHeaderInfo.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "Exception.hpp"
#include "Logging.hpp"
#include "PeFile.hpp"
#include "PeLayout.hpp"

namespace zelvor {
namespace common {

namespace {

const char* const kConversionFailure = "Unexpcted falure converting multi-byte string";
// A name needing this many wide characters or more is refused.
const std::size_t kWideNameLimit = 4096;
// A walk may take entries and names worth this many times its section's
// bytes. Well-formed tables use each byte of their section once at most, so
// only tables pointing into each other reach it: a small file that would
// otherwise expand into gigabytes of names and hours of walking.
const std::uint64_t kWalkBytesPerSectionByte = 4;

// A short read is no failure here: the count is returned, and a caller that needs every byte has
// to compare it with the size it asked for.
std::size_t readSome(PeFile& file, void* buffer, std::size_t size, const char* failure) {
    std::size_t got = 0;
    if (!file.read(buffer, size, got)) {
        file.fail(failure);
    }
    return got;
}

// What a walk may still take from its section (see kWalkBytesPerSectionByte).
class WalkAllowance {
public:
    explicit WalkAllowance(std::uint64_t sectionBytes)
        : _left(sectionBytes * kWalkBytesPerSectionByte) {}
    // The comparison comes before the subtraction, so the unsigned rest cannot wrap, and a refused
    // request takes nothing. A section of 512 bytes allows 2048; a name of 15 characters with its
    // zero takes 16 and leaves 2032.
    bool take(std::uint64_t bytes) {
        if (bytes > _left) {
            return false;
        }
        _left -= bytes;
        return true;
    }

private:
    std::uint64_t _left;
};

// A section's raw data, read whole. The size is checked against the file's
// before anything is allocated: a section the file cannot hold is a short read.
std::string readSection(PeFile& file, std::uint32_t pointerToRawData, std::uint32_t sizeOfRawData,
                        const char* failure) {
    std::uint64_t fileSize = 0;
    if (!file.size(fileSize)) {
        file.fail(failure);
    }
    // Added in 64 bits: 0xFFFFFF00 + 0x200 would wrap to 0x100 in 32 bits and pass for a small
    // file.
    if (static_cast<std::uint64_t>(pointerToRawData) + sizeOfRawData > fileSize) {
        throw Exception(failure);
    }
    if (!file.seek(pointerToRawData)) {
        file.fail(failure);
    }
    std::string bytes(sizeOfRawData, '\0');
    // With a size of 0 the string is empty, and &bytes[0] is its terminator, still a valid address
    // for a read of no bytes.
    if (readSome(file, &bytes[0], bytes.size(), failure) < bytes.size()) {
        throw Exception(failure);
    }
    return bytes;
}

// The wide form of a name in the current locale.
std::wstring wideForm(const char* text, std::size_t length) {
    // ASCII widens unchanged in every locale; only other bytes need the
    // C library's conversion.
    const bool ascii = std::all_of(text, text + length,
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Both branches keep the same limit: 4095 characters pass and 4096 throw.
    if (ascii) {
        if (length >= kWideNameLimit) {
            throw Exception(kConversionFailure);
        }
        return std::wstring(text, text + length);
    }
    // mbsrtowcs stops at the terminating zero and never looks at `length`, so the text has to be
    // zero-terminated. The callers get theirs from SectionBytes::textAt, which has found that
    // zero.
    wchar_t scratch[kWideNameLimit];
    std::mbstate_t state{};
    const char* from = text;
    const std::size_t converted = std::mbsrtowcs(scratch, &from, kWideNameLimit, &state);
    // The C library returns -1 for bytes that are invalid in the locale, and the full limit when
    // it ran out of room before the terminator. Either one throws out of the walk up to the
    // constructor, so a single such name makes the whole file invalid.
    if (converted == static_cast<std::size_t>(-1) || converted >= kWideNameLimit) {
        throw Exception(kConversionFailure);
    }
    return std::wstring(scratch, converted);
}

// Seconds since 1970-01-01 UTC as "%Y-%m-%dT%H:%M:%SZ"; the stamp is unsigned.
std::string timeText(std::uint32_t stamp) {
    // Days to a civil date in the proleptic Gregorian calendar, counted in
    // 400-year eras that begin on 1 March.
    const std::int64_t z = static_cast<std::int64_t>(stamp / 86400) + 719468;
    // 400 Gregorian years have 146097 days. For stamp 0, z is 719468, which gives era 4 and day
    // 135080 of that era.
    const std::int64_t era = z / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    // The leap days are taken out before dividing by 365: one per 1460 days, less one per century,
    // plus the one at the end of the era. Day 135080 gives (135080 - 92 + 3 - 0) / 365 = 369.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Counting from March puts the leap day last in the year, so the month lengths follow one
    // formula, 153 days to each five months. Day 306 gives shifted month 10 and day 1.
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    // Shifted months 10 and 11 are January and February, which belong to the next civil year. In
    // the example month 10 becomes 1, and the year is 369 + 1600 + 1 = 1970.
    const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const std::uint32_t second = stamp % 86400;
    // The largest stamp, 4294967295, is 2106-02-07T06:28:15Z, so the text is 20 characters and its
    // terminator fits.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02u:%02u:%02uZ", static_cast<int>(year),
                  static_cast<int>(month), static_cast<int>(day), second / 3600, second / 60 % 60,
                  second % 60);
    return text;
}

}  // namespace

// The optional header that was read, if any: PE32 or PE32+.
struct WindowsHeaderInfo::OptionalHeaders {
    // readAll sets at most one of the flags, going by the size of the header and not its magic
    // number. Both stay false when the file declares no optional header.
    bool hasPe32 = false;
    bool hasPe32Plus = false;
    pe::OptionalHeader32 pe32{};
    pe::OptionalHeader64 pe32Plus{};

    bool any() const { return hasPe32 || hasPe32Plus; }
    // The walks take the PE32+ header when one was read, else the PE32 one.
    pe::DataDirectory directory(unsigned index) const {
        return hasPe32Plus ? pe32Plus.dataDirectory[index] : pe32.dataDirectory[index];
    }
};

// The raw data of one section, addressed by RVA.
class WindowsHeaderInfo::SectionBytes {
public:
    SectionBytes(std::string bytes, std::uint32_t virtualAddress)
        : _bytes(std::move(bytes)), _virtualAddress(virtualAddress) {}

    std::uint64_t size() const { return _bytes.size(); }
    std::uint32_t virtualAddress() const { return _virtualAddress; }

    // The offset of `length` bytes at the RVA, when they all lie within.
    bool find(std::uint32_t rva, std::uint64_t length, std::uint64_t& offset) const {
        // Without this test the unsigned subtraction below would wrap to a large offset.
        if (rva < _virtualAddress) {
            return false;
        }
        // With the section at 0x2000 and 0x200 bytes of data, RVA 0x2010 is offset 16, and a
        // length of 40 fits in the 496 bytes left.
        offset = rva - _virtualAddress;
        return holds(offset, length);
    }

    bool holds(std::uint64_t offset, std::uint64_t length) const {
        // Subtracting from the size, rather than adding offset and length, keeps large values from
        // overflowing. An offset equal to the size holds a length of 0 and nothing more.
        return offset <= _bytes.size() && length <= _bytes.size() - offset;
    }

    // The zero-terminated text at the offset, when its end lies within.
    bool textAt(std::uint64_t offset, const char*& text, std::size_t& length) const {
        // An offset at the very end is refused, as no terminator can follow. That covers the one
        // position that find() with a length of 0 lets through.
        if (offset >= _bytes.size()) {
            return false;
        }
        // The pointer leads into _bytes, so it must not outlive this object.
        text = _bytes.data() + offset;
        const void* end = std::memchr(text, '\0', _bytes.size() - offset);
        if (end == nullptr) {
            return false;
        }
        length = static_cast<std::size_t>(static_cast<const char*>(end) - text);
        return true;
    }

    bool text(std::uint32_t rva, const char*& text, std::size_t& length) const {
        std::uint64_t offset = 0;
        return find(rva, 0, offset) && textAt(offset, text, length);
    }

    // Checks nothing: the caller must first have shown with find() or holds() that sizeof(T) bytes
    // lie at the offset. The copy is needed because the offset may not be aligned for T.
    template <class T>
    T at(std::uint64_t offset) const {
        T value;
        std::memcpy(&value, _bytes.data() + offset, sizeof value);
        return value;
    }

private:
    std::string _bytes;
    std::uint32_t _virtualAddress;
};

// The three lists exist from the start, so a file that fails early gives empty lists and not null
// pointers.
WindowsHeaderInfo::WindowsHeaderInfo()
    : _valid(false),
      _exportNumNames(0),
      _exportFunctions(new Vector<std::wstring>()),
      _importFunctions(new Vector<std::wstring>()),
      _peType(kNeither),
      _sections(new Vector<PeSectionInfo>()) {}

// Opening is inside the try block too, so an exception from it ends the same way as one from a bad
// header.
WindowsHeaderInfo::WindowsHeaderInfo(const std::string& path) : WindowsHeaderInfo() {
    try {
        const std::unique_ptr<PeFile> file = open_pe_file(path);
        readAll(*file);
    } catch (const std::exception& e) {
        failed(e);
    }
}

WindowsHeaderInfo::WindowsHeaderInfo(PeFile& file) : WindowsHeaderInfo() {
    try {
        readAll(file);
    } catch (const std::exception& e) {
        failed(e);
    }
}

// Only the validity is reset. What was filled before the exception stays, such as the compile
// time, so the other values mean something only when isValid() is true.
void WindowsHeaderInfo::failed(const std::exception& error) {
    LOG_DEBUG("Failure to parse header: " << error.what());
    _valid = false;
}

void WindowsHeaderInfo::readAll(PeFile& file) {
    // Zero-filled: a short read leaves the rest zero.
    pe::DosHeader dos{};
    readSome(file, &dos, sizeof dos, "Failed to read header");
    // A negative offset, or one the file cannot be moved to, is no PE file:
    // never a read from some other place.
    std::uint32_t signature = 0;
    if (dos.newHeaderOffset >= 0 && file.seek(static_cast<std::uint64_t>(dos.newHeaderOffset))) {
        readSome(file, &signature, sizeof signature, "Failed to read PE magic number");
    }
    // The signature is still 0 when no offset was usable or the file ended too soon, so this one
    // test turns all those cases away. Returning leaves _valid false.
    if (signature != pe::kSignature) {
        LOG_DEBUG("This is not a PE executable");
        return;
    }
    pe::FileHeader header{};
    // The reading position is just past the signature, where this header begins.
    readSome(file, &header, sizeof header, "Failed to read header");
    _compileTime = timeText(header.timeDateStamp);
    // A DLL carries both flags.
    _peType = (header.characteristics & pe::kCharacteristicDll)          ? kDll
              : (header.characteristics & pe::kCharacteristicExecutable) ? kExecutable
                                                                         : kNeither;
    if (header.numberOfSections == 0) {
        LOG_DEBUG("Number of sections is 0. Skipping additional parsing");
        _valid = true;
        return;
    }

    OptionalHeaders optional;
    SectionTable sections;
    // The section table is read only along with an optional header. Without one `sections` stays
    // empty, the two directory steps return at once, and the image still counts as valid.
    if (header.sizeOfOptionalHeader != 0) {
        void* target = nullptr;
        if (header.sizeOfOptionalHeader == sizeof(pe::OptionalHeader32)) {
            LOG_TRACE("Reading presumed 32-bit optional header");
            optional.hasPe32 = true;
            target = &optional.pe32;
        } else if (header.sizeOfOptionalHeader == sizeof(pe::OptionalHeader64)) {
            LOG_TRACE("Reading presumed 64-bit optional header");
            optional.hasPe32Plus = true;
            target = &optional.pe32Plus;
        } else {
            throw Exception("Unexpected optional header size");
        }
        // The offset is known not to be negative here, since the signature was read through it;
        // the cast keeps the sum in 64 bits.
        if (!file.seek(static_cast<std::uint64_t>(dos.newHeaderOffset) +
                       pe::kOptionalHeaderOffset)) {
            file.fail("Failed to read out the optional header");
        }
        readSome(file, target, header.sizeOfOptionalHeader,
                 "Failed to read out the optional header");
        sections.resize(header.numberOfSections);
        const std::size_t tableSize = sections.size() * sizeof(pe::SectionHeader);
        // The table follows the optional header directly, so no seek is needed. A short read
        // throws here, because zero-filled entries would be listed as sections the file does not
        // have.
        if (readSome(file, sections.data(), tableSize, "Failed to read section info from header") <
            tableSize) {
            throw Exception("Failed to read section info from header");
        }
    }

    // The order shows after a failure: an exception from the imports leaves the exports filled and
    // the section list empty.
    maybePopulateExports(file, optional, sections);
    maybePopulateImports(file, optional, sections);
    populateSections(sections);
    _valid = true;
}

bool WindowsHeaderInfo::findSection(const SectionTable& sections, std::uint32_t rva,
                                    SectionSpan& found) {
    for (const pe::SectionHeader& section : sections) {
        // In 64 bits: VirtualAddress + VirtualSize may pass 2^32.
        const std::uint64_t start = section.virtualAddress;
        // The end is exclusive: a section at 0x1000 with a virtual size of 0x234 holds 0x1000 to
        // 0x1233. The virtual size may exceed the raw data, so a match does not yet mean that the
        // file has bytes at the RVA; SectionBytes decides that. The first match wins.
        if (start <= rva && rva < start + section.virtualSize) {
            found.pointerToRawData = section.pointerToRawData;
            found.sizeOfRawData = section.sizeOfRawData;
            found.virtualAddress = section.virtualAddress;
            return true;
        }
    }
    return false;
}

std::unique_ptr<WindowsHeaderInfo::SectionBytes> WindowsHeaderInfo::readDirectorySection(
    PeFile& file, const SectionTable& sections, std::uint32_t rva, const char* failure) {
    SectionSpan span;
    // An absent directory and one outside the sections are no errors, only nothing to read. `span`
    // is set only when findSection returns true.
    if (rva == 0 || !findSection(sections, rva, span)) {
        return nullptr;
    }
    return std::unique_ptr<SectionBytes>(
        new SectionBytes(readSection(file, span.pointerToRawData, span.sizeOfRawData, failure),
                         span.virtualAddress));
}

void WindowsHeaderInfo::maybePopulateExports(PeFile& file, const OptionalHeaders& optional,
                                             const SectionTable& sections) {
    if (!optional.any()) {
        return;
    }
    const std::uint32_t rva = optional.directory(pe::kDirectoryExports).virtualAddress;
    const std::unique_ptr<SectionBytes> section =
        readDirectorySection(file, sections, rva, "Failed to read export section");
    if (!section) {
        return;
    }
    const SectionBytes& data = *section;
    std::uint64_t at = 0;
    // This fails, for instance, when a section has a virtual size of 0x1000 but only 0x200 bytes
    // in the file and the directory lies beyond those.
    if (!data.find(rva, sizeof(pe::ExportDirectory), at)) {
        LOG_WARN("The export directory lies outside the data of its section. Skipping the exports");
        return;
    }
    const pe::ExportDirectory directory = data.at<pe::ExportDirectory>(at);

    const char* text = nullptr;
    std::size_t length = 0;
    if (data.text(directory.name, text, length)) {
        _dllExportName = wideForm(text, length);
        LOG_DEBUG("Dll Name: " << wstring_log_msg(_dllExportName));
    } else {
        LOG_WARN("The exported module name lies outside the data of its section. Skipping it");
    }

    // Kept as the file states it, even if the table is then skipped, so it can exceed the number
    // of names listed.
    _exportNumNames = directory.numberOfNames;
    // In 32 bits 0x40000000 names would give a table size of 0 and pass the check below.
    const std::uint64_t tableSize = static_cast<std::uint64_t>(directory.numberOfNames) * 4;
    if (directory.numberOfNames != 0 && !data.find(directory.addressOfNames, tableSize, at)) {
        LOG_WARN(
            "The export name table lies outside the data of its section. Skipping the "
            "export names");
    } else if (directory.numberOfNames != 0) {
        WalkAllowance allowance(data.size());
        unsigned long skipped = 0;
        // The check above bounds this reservation: the count is at most a quarter of the section's
        // bytes.
        _exportFunctions->reserve(directory.numberOfNames);
        for (std::uint64_t entry = at; entry < at + tableSize; entry += 4) {
            if (!data.text(data.at<std::uint32_t>(entry), text, length)) {
                ++skipped;
                continue;
            }
            // Only the name and its zero are charged, as the table itself was shown to fit in the
            // section. Names taken before the allowance runs out are kept.
            if (!allowance.take(length + 1)) {
                LOG_WARN(
                    "Export names use the bytes of their section more than once. Skipping "
                    "the rest of the export names");
                break;
            }
            _exportFunctions->push_back(wideForm(text, length));
        }
        if (skipped != 0) {
            LOG_WARN("Skipped " << skipped
                                << " export names lying outside the data of their section");
        }
    }
    _exportTimestamp = timeText(directory.timeDateStamp);
}

void WindowsHeaderInfo::maybePopulateImports(PeFile& file, const OptionalHeaders& optional,
                                             const SectionTable& sections) {
    if (!optional.any()) {
        return;
    }
    // The header was chosen by its size, so its magic number has to agree before the entry width
    // is derived from it. The test precedes the section lookup and so applies to images without
    // imports too.
    if (optional.hasPe32Plus ? optional.pe32Plus.magic != pe::kMagicPe32Plus
                             : optional.pe32.magic != pe::kMagicPe32) {
        throw Exception("Invalid optional header magic number");
    }
    const std::uint32_t rva = optional.directory(pe::kDirectoryImports).virtualAddress;
    const std::unique_ptr<SectionBytes> section =
        readDirectorySection(file, sections, rva, "Failed to read import section");
    if (!section) {
        return;
    }
    const SectionBytes& data = *section;
    const std::uint64_t entrySize = optional.hasPe32Plus ? 8 : 4;
    const std::uint64_t byOrdinal = optional.hasPe32Plus ? 1ull << 63 : 0x80000000ull;
    // One allowance serves all modules, so descriptors that share a lookup table cannot each start
    // afresh.
    WalkAllowance allowance(data.size());

    // The names of one module's lookup table; false once the allowance is spent.
    auto walkLookupTable = [&](std::uint32_t tableRva) {
        std::uint64_t entry = 0;
        // Only the start is checked here, as the length is unknown until a zero entry turns up;
        // the loop checks each entry.
        if (!data.find(tableRva, 0, entry)) {
            LOG_WARN(
                "An import lookup table lies outside the data of its section. Skipping "
                "its names");
            return true;
        }
        for (;; entry += entrySize) {
            if (!data.holds(entry, entrySize)) {
                LOG_WARN(
                    "An import lookup table runs past the data of its section. Skipping "
                    "the rest of its names");
                return true;
            }
            // Charged before the value is looked at, so ordinals and the closing zero count as
            // well.
            if (!allowance.take(entrySize)) {
                return false;
            }
            const std::uint64_t value =
                entrySize == 8 ? data.at<std::uint64_t>(entry) : data.at<std::uint32_t>(entry);
            if (value == 0) {
                return true;
            }
            if (value & byOrdinal) {
                continue;
            }
            // A hint of two bytes, then the name.
            std::uint64_t hint = 0;
            const char* text = nullptr;
            std::size_t length = 0;
            // The name's RVA is in the low 32 bits of the value, in the wide entries too.
            if (!data.find(static_cast<std::uint32_t>(value), 2, hint) ||
                !data.textAt(hint + 2, text, length)) {
                LOG_WARN(
                    "Unexpected entry past boundary. Skipping any import names for this "
                    "entry");
                return true;
            }
            // The name, its zero and the two bytes of the hint: "ExitProcess" takes 14, on top of
            // its table entry.
            if (!allowance.take(length + 3)) {
                return false;
            }
            _importFunctions->push_back(wideForm(text, length));
        }
    };

    // The section holds the RVA: this is its offset in the section's bytes.
    std::uint64_t at = rva - data.virtualAddress();
    // A table without a closing descriptor ends where the next one no longer fits in the data. If
    // the RVA is already past the raw data, the loop does not run at all.
    for (; data.holds(at, sizeof(pe::ImportDescriptor)); at += sizeof(pe::ImportDescriptor)) {
        const pe::ImportDescriptor descriptor = data.at<pe::ImportDescriptor>(at);
        if (descriptor.originalFirstThunk == 0 || descriptor.firstThunk == 0 ||
            descriptor.name == 0) {
            break;
        }
        const char* text = nullptr;
        std::size_t length = 0;
        if (!data.text(descriptor.name, text, length)) {
            LOG_WARN(
                "An imported module name lies outside the data of its section. Skipping "
                "that module");
            continue;
        }
        // Only checked: the module names are not kept.
        if (wideForm(text, length).empty()) {
            LOG_WARN("Empty name?!");
            continue;
        }
        if (!walkLookupTable(descriptor.originalFirstThunk)) {
            LOG_WARN(
                "Import tables use the bytes of their section more than once. Skipping "
                "the rest of the imports");
            return;
        }
    }
}

void WindowsHeaderInfo::populateSections(const SectionTable& sections) {
    _sections->reserve(sections.size());
    for (const pe::SectionHeader& section : sections) {
        PeSectionInfo info;
        // A name of exactly eight bytes has no terminator, so the search is held to the field.
        // ".text" followed by zeros gives five characters.
        const void* end = std::memchr(section.name, '\0', sizeof section.name);
        info.name.assign(section.name, end != nullptr ? static_cast<const char*>(end) - section.name
                                                      : sizeof section.name);
        info.size = section.sizeOfRawData;
        _sections->push_back(info);
    }
}

}  // namespace common
}  // namespace zelvor
