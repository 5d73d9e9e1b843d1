#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Containers.hpp"

namespace zelvor {
namespace common {

class PeFile;
namespace pe {
struct SectionHeader;
}

// One section of a PE file: its name (the Name field up to its first zero
// byte, at most 8 bytes, unconverted) and its SizeOfRawData.
struct PeSectionInfo {
    std::string name;
    std::uint32_t size = 0;
};

// What the Windows file item reports about an executable, read from the
// headers of a file in the Portable Executable format: the fixed headers, the
// section table and, whole, the sections that hold the export and import
// directories. Never throws: a file that is no PE image or cannot be read
// leaves isValid() false (logged at debug level). Every address taken from
// the file is checked against the bytes read; an export or import entry that
// lies outside them is skipped with a warning.
class WindowsHeaderInfo {
public:
    // PE types.
    static constexpr std::uint32_t kNeither = 0;
    static constexpr std::uint32_t kExecutable = 1;
    static constexpr std::uint32_t kDll = 2;

    explicit WindowsHeaderInfo(const std::string& path);
    // Reads from a file already open (bytes in memory in tests).
    explicit WindowsHeaderInfo(PeFile& file);

    bool isValid() const { return _valid; }
    // TimeDateStamp of the file header as "%Y-%m-%dT%H:%M:%SZ" (UTC).
    const std::string& compileTime() const { return _compileTime; }
    const std::wstring& dllExportName() const { return _dllExportName; }
    // NumberOfNames of the export directory.
    std::uint32_t exportNumNames() const { return _exportNumNames; }
    // In the order of the export name table.
    Vector<std::wstring>::Ptr exportFunctions() const { return _exportFunctions; }
    const std::string& exportTimestamp() const { return _exportTimestamp; }
    // Names imported by name, every module together, in file order.
    Vector<std::wstring>::Ptr importFunctions() const { return _importFunctions; }
    std::uint32_t peType() const { return _peType; }
    Vector<PeSectionInfo>::Ptr sections() const { return _sections; }

private:
    struct OptionalHeaders;
    class SectionBytes;
    struct SectionSpan {
        std::uint32_t pointerToRawData;
        std::uint32_t sizeOfRawData;
        std::uint32_t virtualAddress;
    };
    typedef std::vector<pe::SectionHeader> SectionTable;

    WindowsHeaderInfo();
    void readAll(PeFile& file);
    void failed(const std::exception& error);

    static bool findSection(const SectionTable& sections, std::uint32_t rva, SectionSpan& found);
    // The raw data of the section that holds a directory; null when the
    // directory is absent or no section holds it.
    static std::unique_ptr<SectionBytes> readDirectorySection(PeFile& file,
                                                              const SectionTable& sections,
                                                              std::uint32_t rva,
                                                              const char* failure);
    void maybePopulateExports(PeFile& file, const OptionalHeaders& optional,
                              const SectionTable& sections);
    void maybePopulateImports(PeFile& file, const OptionalHeaders& optional,
                              const SectionTable& sections);
    void populateSections(const SectionTable& sections);

    bool _valid;
    std::string _compileTime;
    std::wstring _dllExportName;
    std::uint32_t _exportNumNames;
    Vector<std::wstring>::Ptr _exportFunctions;
    std::string _exportTimestamp;
    Vector<std::wstring>::Ptr _importFunctions;
    std::uint32_t _peType;
    Vector<PeSectionInfo>::Ptr _sections;
};

}  // namespace common
}  // namespace zelvor
