/*
 * Gives access to a Subprocess's capture files, by path or by content, and measures file sizes for
 * the cap that wait() polls. Each content call reads the file again, so the output is complete
 * only once the child has ended.
 */
#include "Subprocess.hpp"

#include "WholeFile.hpp"

#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>

namespace zelvor {
namespace common {

const std::string Subprocess::TEMP_PREFIX = ".subprocess-";
const std::string Subprocess::TEMP_SUFFIX = ".tmp";
const unsigned int Subprocess::kMaxStdoutMb = 64;

namespace {

std::string readWhole(const TempFile::Ptr& file) {
    if (!file) {
        return std::string();
    }
    std::string content;
    if (read_whole_file(file->path(), content) != WholeFileRead::Done) {
        return std::string();
    }
    return content;  // moved, not copied: a tool's output can be megabytes
}

}  // namespace

Subprocess::Subprocess(const std::string& command, bool captureStdout, bool captureStderr,
                       bool newProcessGroup)
    : Subprocess(command, captureStdout, captureStderr, Options(newProcessGroup)) {}

std::string Subprocess::stdOutFile() const {
    return _stdOutFile ? _stdOutFile->path() : "";
}

std::string Subprocess::stdErrFile() const {
    return _stdErrFile ? _stdErrFile->path() : "";
}

std::string Subprocess::stdOut() const {
    return readWhole(_stdOutFile);
}

std::string Subprocess::stdErr() const {
    return readWhole(_stdErrFile);
}

unsigned long getFileSizeMb(const std::string& path) {
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(path, ec)) {
        return 0;
    }
    // Takes an error_code so that a file removed since the check above gives 0 instead of
    // throwing.
    const boost::uintmax_t size = boost::filesystem::file_size(path, ec);
    // Rounds down: 64 MiB plus one byte gives 64, so wait() finds a cap of 64 exceeded only from
    // 65 MiB on.
    return ec ? 0 : static_cast<unsigned long>(size >> 20);
}

}  // namespace common
}  // namespace zelvor
