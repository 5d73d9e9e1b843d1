#include "items/file/FileBlacklist.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <exception>
#include <fstream>
#include <limits>
#include <string>

#include "Conversions.hpp"
#include "Exception.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

const uint64_t kNoMaximum = std::numeric_limits<uint64_t>::max();

}  // namespace

FileBlacklist::FileBlacklist(boost::filesystem::path path)
    : _maxBytes(kNoMaximum),
      _regexes(boost::make_shared<common::Vector<boost::shared_ptr<boost::regex>>>()) {
    maybeParse(path);
}

FileBlacklist::~FileBlacklist() = default;

void FileBlacklist::maybeParse(const boost::filesystem::path& path) {
    boost::system::error_code ignored;
    if (!boost::filesystem::exists(path, ignored)) {
        LOG_INFO(
            "Blacklist file doesn't exist. No blacklisting will be available: " << path.string());
        return;
    }
    unsigned long lineNumber = 0;
    try {
        // Asked before opening: opening a FIFO waits for a writer, and the
        // background question with it. Anything but a file of lines fails
        // at its first line.
        if (!boost::filesystem::is_regular_file(path)) {
            lineNumber = 1;
            throw common::Exception("Blacklist file is not a regular file");
        }
        std::ifstream in(path.string());
        // A read that fails after the open (a directory, an I/O error) is
        // reported rather than taken for the end of the file.
        in.exceptions(std::ios::badbit);
        std::string line;
        while (true) {
            ++lineNumber;
            if (!std::getline(in, line)) {
                break;
            }
            boost::algorithm::trim(line);
            if (line.empty() || line[0] == ';' || line[0] == '#') {
                continue;
            }
            if (line[0] == '~') {
                // A bare "~" would convert to 0 and blacklist every file.
                const std::string number = line.substr(1);
                try {
                    if (number.empty()) {
                        throw common::Exception("No maximum size given");
                    }
                    _maxBytes = common::string_to_uint64(number);
                    LOG_INFO("Blacklist max size is: " << _maxBytes);
                } catch (const common::Exception&) {
                    LOG_WARN("Invalid maximum size in bytes specified: " << line);
                }
                continue;
            }
            try {
                _regexes->push_back(boost::make_shared<boost::regex>(line));
            } catch (const boost::regex_error&) {
                LOG_WARN("Invalid regex at line "
                         << lineNumber << ". This item will not be available for blacklist.");
            }
        }
    } catch (const std::exception& error) {
        LOG_ERROR("Unexpected error parsing blacklist at line "
                  << lineNumber
                  << ". Blacklist capability may not work as expceted. Error=" << error.what());
    }
}

boost::optional<bool> FileBlacklist::isBlacklisted(const FileItem::Ptr& item) const {
    boost::optional<bool> answer;
    if (_maxBytes != kNoMaximum) {
        item->FileSize->maybeFetch();
        if (item->FileSize->isNull()) {
            LOG_DEBUG("FileSize for file " << item->FullPath->value() << " is inconclusive");
        } else if (item->FileSize->value() > _maxBytes) {
            return true;
        } else {
            answer = false;
        }
    } else {
        answer = false;
    }
    const std::string& fullPath = item->FullPath->value();
    for (const boost::shared_ptr<boost::regex>& pattern : *_regexes) {
        try {
            if (boost::regex_match(fullPath, *pattern)) {
                return true;
            }
        } catch (const std::exception& error) {
            // The matcher gives up on patterns too costly for this path
            // (catastrophic backtracking); one such pattern must not end
            // the whole question.
            LOG_WARN("Blacklist pattern could not be matched, counted as no match: "
                     << pattern->str() << " file: " << fullPath << " error=" << error.what());
        }
    }
    return answer;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
