/*
 * Gives PE parsing its struct types and the constants to choose between them. The path through a
 * file goes from newHeaderOffset to the signature, the file header and the optional header whose
 * form the magic selects. The data directories there lead to the export and import tables by
 * virtual address, and the section headers turn such addresses into file offsets. Field order and
 * width are the format itself, so neither may be changed.
 */
#pragma once
// The fixed structures of a Portable Executable file as they lie on disk:
// little-endian, packed, fixed-width. Read by copying the file's bytes over
// them, so the host must be little-endian (as every Windows host is).

#include <cstddef>
#include <cstdint>

namespace zelvor {
namespace common {
namespace pe {

#if defined(__BYTE_ORDER__)
// Stops the build on a big-endian target, where copied fields would come out byte-swapped.
// Compilers that do not define __BYTE_ORDER__ skip the check.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "PE structures are read as they lie");
#endif

const std::uint32_t kSignature = 0x00004550;  // "PE\0\0"
// The magic is the first field of both optional headers, so it can be read before it is known
// which of the two applies.
const std::uint16_t kMagicPe32 = 0x10b;
const std::uint16_t kMagicPe32Plus = 0x20b;
// Bit masks for FileHeader::characteristics, to be tested with &: a value of 0x2002 has both bits
// set.
const std::uint16_t kCharacteristicExecutable = 0x0002;
const std::uint16_t kCharacteristicDll = 0x2000;
// Indexes into the dataDirectory array of either optional header.
const unsigned kDirectoryExports = 0;
const unsigned kDirectoryImports = 1;
const unsigned kDirectoryCount = 16;
// Where the optional header begins: signature and file header before it.
const std::uint32_t kOptionalHeaderOffset = 24;

#pragma pack(push, 1)

// The filler brings newHeaderOffset to byte 60, where the file keeps the offset of the signature.
struct DosHeader {
    std::uint8_t unused[60];
    // Signed and taken from the file, so it can be negative or lie past the end; check it before
    // using it as an offset.
    std::int32_t newHeaderOffset;  // e_lfanew
};

struct FileHeader {
    std::uint16_t machine;
    std::uint16_t numberOfSections;
    std::uint32_t timeDateStamp;
    std::uint32_t pointerToSymbolTable;
    std::uint32_t numberOfSymbols;
    // The section table begins this many bytes after the start of the optional header; use this
    // field, not sizeof, to find it.
    std::uint16_t sizeOfOptionalHeader;
    std::uint16_t characteristics;
};

// The address is relative to the loaded image, not to the file, so it must be mapped through a
// section before reading.
struct DataDirectory {
    std::uint32_t virtualAddress;
    std::uint32_t size;
};

struct OptionalHeader32 {
    std::uint16_t magic;
    std::uint8_t majorLinkerVersion;
    std::uint8_t minorLinkerVersion;
    std::uint32_t sizeOfCode;
    std::uint32_t sizeOfInitializedData;
    std::uint32_t sizeOfUninitializedData;
    std::uint32_t addressOfEntryPoint;
    std::uint32_t baseOfCode;
    // The PE32+ form has no such field: its 4 bytes go to the wider imageBase there, so
    // sectionAlignment lies at offset 32 in both forms.
    std::uint32_t baseOfData;
    std::uint32_t imageBase;
    std::uint32_t sectionAlignment;
    std::uint32_t fileAlignment;
    std::uint16_t majorOperatingSystemVersion;
    std::uint16_t minorOperatingSystemVersion;
    std::uint16_t majorImageVersion;
    std::uint16_t minorImageVersion;
    std::uint16_t majorSubsystemVersion;
    std::uint16_t minorSubsystemVersion;
    std::uint32_t win32VersionValue;
    std::uint32_t sizeOfImage;
    std::uint32_t sizeOfHeaders;
    std::uint32_t checkSum;
    std::uint16_t subsystem;
    std::uint16_t dllCharacteristics;
    std::uint32_t sizeOfStackReserve;
    std::uint32_t sizeOfStackCommit;
    std::uint32_t sizeOfHeapReserve;
    std::uint32_t sizeOfHeapCommit;
    std::uint32_t loaderFlags;
    // The file's own count of directory entries. It can be below kDirectoryCount, and then the
    // later array elements do not hold directories.
    std::uint32_t numberOfRvaAndSizes;
    DataDirectory dataDirectory[kDirectoryCount];
};

struct OptionalHeader64 {
    std::uint16_t magic;
    std::uint8_t majorLinkerVersion;
    std::uint8_t minorLinkerVersion;
    std::uint32_t sizeOfCode;
    std::uint32_t sizeOfInitializedData;
    std::uint32_t sizeOfUninitializedData;
    std::uint32_t addressOfEntryPoint;
    std::uint32_t baseOfCode;
    std::uint64_t imageBase;
    std::uint32_t sectionAlignment;
    std::uint32_t fileAlignment;
    std::uint16_t majorOperatingSystemVersion;
    std::uint16_t minorOperatingSystemVersion;
    std::uint16_t majorImageVersion;
    std::uint16_t minorImageVersion;
    std::uint16_t majorSubsystemVersion;
    std::uint16_t minorSubsystemVersion;
    std::uint32_t win32VersionValue;
    std::uint32_t sizeOfImage;
    std::uint32_t sizeOfHeaders;
    std::uint32_t checkSum;
    std::uint16_t subsystem;
    std::uint16_t dllCharacteristics;
    // The four stack and heap sizes take 8 bytes each here, not 4, which moves the directories
    // from offset 96 to 112.
    std::uint64_t sizeOfStackReserve;
    std::uint64_t sizeOfStackCommit;
    std::uint64_t sizeOfHeapReserve;
    std::uint64_t sizeOfHeapCommit;
    std::uint32_t loaderFlags;
    std::uint32_t numberOfRvaAndSizes;
    DataDirectory dataDirectory[kDirectoryCount];
};

struct SectionHeader {
    char name[8];  // zero-padded; not terminated when all eight are used
    // Size in memory; sizeOfRawData is the size in the file, and the two may differ.
    std::uint32_t virtualSize;
    std::uint32_t virtualAddress;
    std::uint32_t sizeOfRawData;
    std::uint32_t pointerToRawData;
    std::uint32_t pointerToRelocations;
    std::uint32_t pointerToLinenumbers;
    std::uint16_t numberOfRelocations;
    std::uint16_t numberOfLinenumbers;
    std::uint32_t characteristics;
};

// The name and ordinal tables run in parallel: entry i of the ordinals is the index into the
// function table for name i. Adding base to that index gives the public ordinal.
struct ExportDirectory {
    std::uint32_t characteristics;
    std::uint32_t timeDateStamp;
    std::uint16_t majorVersion;
    std::uint16_t minorVersion;
    std::uint32_t name;
    std::uint32_t base;
    std::uint32_t numberOfFunctions;
    std::uint32_t numberOfNames;
    std::uint32_t addressOfFunctions;
    std::uint32_t addressOfNames;
    std::uint32_t addressOfNameOrdinals;
};

// The import table is an array of these, ended by a zeroed entry instead of a count.
struct ImportDescriptor {
    std::uint32_t originalFirstThunk;  // the lookup table
    std::uint32_t timeDateStamp;
    std::uint32_t forwarderChain;
    std::uint32_t name;
    std::uint32_t firstThunk;
};

#pragma pack(pop)

// A field added or packing lost would shift the reads after it; these checks make that a compile
// error. The 16 directories of 8 bytes explain 96 + 128 = 224 and 112 + 128 = 240.
static_assert(sizeof(DosHeader) == 64, "DOS header");
static_assert(sizeof(FileHeader) == 20, "file header");
static_assert(sizeof(OptionalHeader32) == 224, "PE32 optional header");
static_assert(sizeof(OptionalHeader64) == 240, "PE32+ optional header");
static_assert(offsetof(OptionalHeader32, dataDirectory) == 96, "PE32 data directories");
static_assert(offsetof(OptionalHeader64, dataDirectory) == 112, "PE32+ data directories");
static_assert(sizeof(SectionHeader) == 40, "section header");
static_assert(sizeof(ExportDirectory) == 40, "export directory");
static_assert(sizeof(ImportDescriptor) == 20, "import descriptor");

}  // namespace pe
}  // namespace common
}  // namespace zelvor
