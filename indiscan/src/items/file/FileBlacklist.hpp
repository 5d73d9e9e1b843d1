#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/regex.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "Containers.hpp"
#include "items/file/FileItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Files kept out of file evaluation: those larger than a maximum size and
// those whose whole full path matches one of a list of patterns. Read once
// from an operator's text file:
//   - empty lines, and lines starting with ";" or "#", are ignored;
//   - "~" and a decimal number sets the maximum size in bytes (the last such
//     line counts);
//   - any other line is a case-sensitive regular expression.
// Lines are trimmed of white space at both ends. A missing file blacklists
// nothing; a bad line is logged and skipped.
class FileBlacklist {
public:
    typedef boost::shared_ptr<FileBlacklist> Ptr;

    // Never fails.
    explicit FileBlacklist(boost::filesystem::path path);
    ~FileBlacklist();

    void maybeParse(const boost::filesystem::path& path);

    // True: blacklisted. False: not. No answer: the size needed for the
    // decision cannot be read and no pattern matches; callers skip such
    // files too. Reads the item's size only when a maximum is set.
    boost::optional<bool> isBlacklisted(const FileItem::Ptr& item) const;

    // All ones when no maximum is set.
    uint64_t maxBytes() const { return _maxBytes; }
    size_t numRegexes() const { return _regexes->size(); }

private:
    uint64_t _maxBytes;
    common::Vector<boost::shared_ptr<boost::regex>>::Ptr _regexes;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
