#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

namespace zelvor {
namespace platform {

// The path to give a file library (Boost, the standard streams) for a path the
// Windows code spells out: the path itself on Windows, the simulated host's
// file tree in this machine's windows flavour, found as the platform finds
// names (without regard to case). The one way from a Windows path to Boost
// or a stream: Windows code never hands them a Windows path of its own.
std::string file_library_path(const std::string& windowsPath);

// The name to give the wide Windows calls for a path the file library holds:
// the native wide path on Windows, the UTF-8 path widened to UTF-16 in this
// machine's windows flavour.
std::wstring wide_path(const boost::filesystem::path& path);
// And back: a path the wide Windows calls gave, for the file library.
boost::filesystem::path path_from_wide(const std::wstring& path);

}  // namespace platform
}  // namespace zelvor
