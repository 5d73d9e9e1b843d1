// The PE header reader as a whole program, the peer of objdump -p in
// pe_header_bench: reads the headers of each file named and prints what it
// found. Exit status 0 when every file was read as a PE image, 1 otherwise.
//
// Usage: pe_headers <file>...
#include <cstdio>
#include <iostream>
#include <string>

#include "Logging.hpp"
#include "WindowsHeaderInfo.hpp"

using zelvor::common::PeSectionInfo;
using zelvor::common::WindowsHeaderInfo;
using zelvor::common::wstring_log_msg;

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::ostream& out = std::cout;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const WindowsHeaderInfo info{std::string(argv[i])};
        if (!info.isValid()) {
            out << argv[i] << ": not read as a PE image\n";
            status = 1;
            continue;
        }
        out << argv[i] << ": type " << info.peType() << ", compiled " << info.compileTime() << "\n";
        for (const PeSectionInfo& section : *info.sections()) {
            out << "  section " << section.name << " " << section.size << "\n";
        }
        out << "  exports of " << wstring_log_msg(info.dllExportName()) << ": "
            << info.exportNumNames() << " names, " << info.exportTimestamp() << "\n";
        for (const std::wstring& name : *info.exportFunctions()) {
            out << "    " << wstring_log_msg(name) << "\n";
        }
        out << "  imports\n";
        for (const std::wstring& name : *info.importFunctions()) {
            out << "    " << wstring_log_msg(name) << "\n";
        }
    }
    out.flush();
    return status;
}
