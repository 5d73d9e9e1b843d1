/*
 * Holds scanner support: starting the process with captured output, picking an error message out
 * of its standard error, and writing the manifest of live files. The manifest is a plain text file
 * with one path per line, and a failure to open or write it raises an exception.
 */
#include "yara/YaraTargets.hpp"

#include <boost/make_shared.hpp>
#include <fstream>

#include <indiscan/OpenIocIndicator.hpp>

#include "Exception.hpp"
#include "Logging.hpp"
#include "items/file/FileItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace yara {

common::Subprocess::Ptr start_scanner(const std::string& command, bool captureStderr,
                                      const std::string& captureDirectory) {
    common::Subprocess::Options options;
    options.newProcessGroup = true;
    options.endWithStarter = true;
    options.captureDirectory = captureDirectory;
    return boost::make_shared<common::Subprocess>(command, /*captureStdout=*/true, captureStderr,
                                                  options);
}

std::string scanner_error_line(const std::string& stdErrFile) {
    LOG_WARN("Yara exited non-zero. Logging stderr....");
    std::ifstream in(stdErrFile, std::ios::binary);
    std::string first;
    std::string line;
    // Reads on after the first non-empty line is found, so the whole output reaches the log. A
    // file that cannot be opened gives an empty result.
    while (std::getline(in, line)) {
        LOG_WARN("yara stderr--> " << line);
        if (first.empty() && !line.empty()) {
            first = line;
        }
    }
    return first;
}

void list_live_files(const std::string& manifestPath, bool expensiveAllowed) {
    FileItem::Dictionary::Ptr files = boost::make_shared<FileItem::Dictionary>();
    {
        FileItemHandler handler;
        OpenIocIndicator::Ptr noIndicator;
        handler.populateLiveFiles(/*enable3rdParty=*/true, expensiveAllowed, noIndicator, files);
    }
    // Binary mode keeps each line end a single line feed on Windows too, and truncation drops any
    // earlier content.
    std::ofstream out(manifestPath, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw common::Exception("Failed to open yara manifest: " + manifestPath);
    }
    for (const FileItem::Dictionary::value_type& file : *files) {
        // One path per line: a path holding a line feed would name other files.
        if (file.first.find('\n') != std::string::npos) {
            LOG_WARN("Leaving out of yara manifest a path with a line feed: "
                     << IndicatorResult::formatResult(file.first));
            continue;
        }
        LOG_TRACE("Adding live file to yara manifest: " << file.first);
        out << file.first << '\n';
    }
    // Closing flushes buffered data, so a late write error such as a full disk shows only in the
    // check after it.
    out.close();
    if (!out) {
        throw common::Exception("Failed to write yara manifest: " + manifestPath);
    }
}

}  // namespace yara
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
