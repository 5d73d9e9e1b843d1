/*
 * Supplies inputs for tests of the PE header reader and helpers to look at the outcome. Bytes come
 * from a compiled fixture or from a MadePe, can be altered with the put functions at offsets that
 * PeOffsets finds, and go to the reader through read_pe_bytes. What the reader logged is then
 * picked out of a LogCapture by pe_failure_of. Offsets past the end of the bytes throw, so a wrong
 * one shows up as a test error.
 */
#pragma once
// What the PE header reader's tests share: the fixtures the mingw-w64 cross
// compilers made for this build, and PE files made byte by byte.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.hpp"
#include "PeFile.hpp"
#include "TempDir.hpp"
#include "WindowsHeaderInfo.hpp"

namespace zelvor {
namespace testing {

// <arch> is x86_64 (PE32+) or i686 (PE32).
inline std::string pe_fixture(const std::string& arch, const std::string& name) {
    return std::string(ZELVOR_PE_FIXTURE_DIR) + "/" + arch + "/" + name;
}

inline std::string pe_fixture_bytes(const std::string& arch, const std::string& name) {
    return readFile(pe_fixture(arch, name));
}

inline common::WindowsHeaderInfo read_pe_bytes(const std::string& bytes) {
    common::PeBytes file(bytes);
    return common::WindowsHeaderInfo(file);
}

// The failure the reader logged, "" when none.
inline std::string pe_failure_of(const LogCapture& log) {
    // Must stay equal to the reader's own wording, or a logged failure would look like none. The
    // first message that matches is the one returned.
    const std::string prefix = "Failure to parse header: ";
    for (const std::string& message : log.messages()) {
        if (message.compare(0, prefix.size(), prefix) == 0) {
            return message.substr(prefix.size());
        }
    }
    return "";
}

inline std::vector<std::string> narrow_ascii(const common::Vector<std::wstring>& names) {
    std::vector<std::string> out;
    for (const std::wstring& name : names) {
        // Each wide character is cut down to one char, so the result is faithful for ASCII names
        // only.
        out.push_back(std::string(name.begin(), name.end()));
    }
    return out;
}

// Little-endian fields of a file's bytes, bounds checked.
inline void put_bytes(std::string& bytes, std::size_t offset, const void* value, std::size_t size) {
    // Comparing size with the room left avoids the sum offset + size, which could wrap round and
    // pass.
    if (offset > bytes.size() || size > bytes.size() - offset) {
        throw std::out_of_range("field past the end of the file");
    }
    // The value is copied in host byte order, so the field is little-endian only on a
    // little-endian host.
    std::memcpy(&bytes[offset], value, size);
}
inline void put16(std::string& bytes, std::size_t offset, std::uint16_t value) {
    put_bytes(bytes, offset, &value, sizeof value);
}
inline void put32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    put_bytes(bytes, offset, &value, sizeof value);
}
inline void put64(std::string& bytes, std::size_t offset, std::uint64_t value) {
    put_bytes(bytes, offset, &value, sizeof value);
}
template <class T>
T get_field(const std::string& bytes, std::size_t offset) {
    T value;
    if (offset > bytes.size() || sizeof value > bytes.size() - offset) {
        throw std::out_of_range("field past the end of the file");
    }
    // Copied rather than read through a cast pointer, since the offset need not be aligned for T.
    std::memcpy(&value, &bytes[offset], sizeof value);
    return value;
}
inline std::uint16_t get16(const std::string& bytes, std::size_t offset) {
    return get_field<std::uint16_t>(bytes, offset);
}
inline std::uint32_t get32(const std::string& bytes, std::size_t offset) {
    return get_field<std::uint32_t>(bytes, offset);
}

// Where the headers of a PE file lie, found from its bytes.
struct PeOffsets {
    // Follows the file's own fields: with 0x40 at byte 60 and an optional header of 240 bytes, the
    // members become 0x44, 0x58 and 0x148. Bytes too short for these fields throw
    // std::out_of_range.
    explicit PeOffsets(const std::string& bytes)
        : fileHeader(get32(bytes, 60) + 4),
          optionalHeader(fileHeader + 20),
          sectionTable(optionalHeader + get16(bytes, fileHeader + 16)) {}
    // These give the offset of a field, not its value, ready for the get and put functions.
    std::size_t numberOfSections() const { return fileHeader + 2; }
    std::size_t timeDateStamp() const { return fileHeader + 4; }
    std::size_t sizeOfOptionalHeader() const { return fileHeader + 16; }
    std::size_t characteristics() const { return fileHeader + 18; }

    // Members are initialised in the order declared here and each one builds on the one before, so
    // this order must stay.
    std::size_t fileHeader;
    std::size_t optionalHeader;
    std::size_t sectionTable;
};

// A PE file made byte by byte: the headers, then one section whose raw data
// begins at file offset 0x400. The test places tables and names into the
// section by RVA.
class MadePe {
public:
    // Leaves room for the headers, which end at 0x58 + 240 + 40 = 0x170 in the larger form.
    static constexpr std::uint32_t kRawData = 0x400;

    // The bytes start as zeros, so a field not set below reads as 0, and both table directories
    // are empty until a test fills them in.
    explicit MadePe(bool pe32Plus, std::uint32_t sectionSize = 0x2000,
                    std::uint32_t sectionRva = 0x1000)
        : _pe32Plus(pe32Plus), _sectionRva(sectionRva), _bytes(kRawData + sectionSize, '\0') {
        _bytes[0] = 'M';
        _bytes[1] = 'Z';
        put32(_bytes, 60, 0x40);
        // The length is given because the text holds zeros, at which a plain C string would end.
        _bytes.replace(0x40, 4, std::string("PE\0\0", 4));
        const PeLayoutOffsets o = offsets();
        put16(_bytes, o.fileHeader + 2, 1);                         // NumberOfSections
        put16(_bytes, o.fileHeader + 16, pe32Plus ? 240 : 224);     // SizeOfOptionalHeader
        put16(_bytes, o.fileHeader + 18, 0x2002);                   // DLL, executable
        put16(_bytes, o.optionalHeader, pe32Plus ? 0x20b : 0x10b);  // Magic
        _bytes.replace(o.section, 6, ".zdata");
        // The same size is used in memory and in the file, so an address inside the section has
        // bytes behind it. Tests can patch the header through sectionHeader().
        put32(_bytes, o.section + 8, sectionSize);   // VirtualSize
        put32(_bytes, o.section + 12, sectionRva);   // VirtualAddress
        put32(_bytes, o.section + 16, sectionSize);  // SizeOfRawData
        put32(_bytes, o.section + 20, kRawData);     // PointerToRawData
    }

    std::string& bytes() { return _bytes; }
    std::size_t sectionHeader() const { return offsets().section; }
    std::uint32_t rva(std::uint32_t offsetInSection) const { return _sectionRva + offsetInSection; }

    // Only the address half of the directory entry is written; its size stays 0.
    void exportDirectory(std::uint32_t rva) { put32(_bytes, directory(0), rva); }
    void importDirectory(std::uint32_t rva) { put32(_bytes, directory(1), rva); }
    void at32(std::uint32_t rva, std::uint32_t value) { put32(_bytes, fileOffset(rva), value); }
    void at64(std::uint32_t rva, std::uint64_t value) { put64(_bytes, fileOffset(rva), value); }
    // The text and, unless told otherwise, its terminating zero.
    void text(std::uint32_t rva, const std::string& text, bool terminated = true) {
        // Untouched section bytes are zeros and would end the name anyway, so leaving out the
        // terminator matters only before other data or at the very end of the file.
        const std::string bytes = terminated ? text + '\0' : text;
        put_bytes(_bytes, fileOffset(rva), bytes.data(), bytes.size());
    }
    // With the section at 0x1000, RVA 0x1010 gives 0x400 + 0x10 = 0x410. An RVA below the section
    // wraps round in 32 bits and could land in the headers, so pass addresses inside it.
    std::size_t fileOffset(std::uint32_t rva) const { return kRawData + (rva - _sectionRva); }

    common::WindowsHeaderInfo read() const { return read_pe_bytes(_bytes); }

private:
    struct PeLayoutOffsets {
        std::size_t fileHeader;
        std::size_t optionalHeader;
        std::size_t section;
    };
    PeLayoutOffsets offsets() const {
        // 0x44 is 0x40 plus the 4 signature bytes, and 0x58 is 20 bytes further on. The section
        // header then lies at 0x148 for PE32+ and 0x138 for PE32.
        return PeLayoutOffsets{0x44, 0x58, 0x58u + (_pe32Plus ? 240u : 224u)};
    }
    std::size_t directory(unsigned index) const {
        // An entry takes 8 bytes, so the import entry (index 1) of a PE32+ file is at 0x58 + 112 +
        // 8 = 0xD0.
        return offsets().optionalHeader + (_pe32Plus ? 112 : 96) + 8 * index;
    }

    bool _pe32Plus;
    std::uint32_t _sectionRva;
    std::string _bytes;
};

}  // namespace testing
}  // namespace zelvor
