// Parsers of the listing tools' output, built on every platform: lsof, the
// module lister, a DLL lister and otool.
#include <sys/stat.h>

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/assert.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/regex.hpp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "Conversions.hpp"
#include "Exception.hpp"
#include "Logging.hpp"
#include "items/file/FileItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// The fixed set makes the answer independent of the locale and defined for bytes above 0x7f, which
// a signed char holds as negative numbers and std::isspace does not accept. File names bring such
// bytes.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The end of the blanks at `at`.
size_t pastBlanks(const std::string& line, size_t at) {
    // The bound is tested first, so a position at the end of the line comes back unchanged.
    // Callers compare the result with what they passed in to learn whether a blank was there at
    // all.
    while (at < line.size() && isBlank(line[at])) {
        ++at;
    }
    return at;
}

// The end of the word at `at` (`at` itself when a blank or the end is there).
size_t pastWord(const std::string& line, size_t at) {
    while (at < line.size() && !isBlank(line[at])) {
        ++at;
    }
    return at;
}

// An empty range is no number, so a column that is absent fails here without a test of its own.
// The length is not limited: twenty digits pass, and a later conversion may still fail.
bool allDigits(const std::string& line, size_t from, size_t to) {
    if (from == to) {
        return false;
    }
    for (size_t i = from; i < to; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

// Walks the columns from left to right as positions and copies nothing until the whole line is
// accepted. On false `fields` is as it was; on true every member has been written, so one object
// can serve line after line.
bool readLsofLine(const std::string& line, LsofLine& fields) {
    static const char* const kTypes[] = {"REG", "DIR",  "LINK", "FIFO", "CHR",
                                         "BLK", "PIPE", "PMEM", "unix"};
    size_t at = pastBlanks(line, 0);
    // Command, pid, user and descriptor: words, each followed by blanks.
    size_t words[4][2];
    for (auto& word : words) {
        word[0] = at;
        word[1] = pastWord(line, at);
        at = pastBlanks(line, word[1]);
        // The first test catches a line that ended before this word, the second a line that ends
        // right at it, with no blank to separate a next column.
        if (word[0] == word[1] || at == word[1]) {
            return false;
        }
    }
    if (!allDigits(line, words[1][0], words[1][1])) {
        return false;
    }
    // `at` may already be the end of the line. The type is then empty, matches no entry of the
    // table, and the line is refused below.
    const size_t typeEnd = pastWord(line, at);
    const std::string type = line.substr(at, typeEnd - at);
    if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes)) {
        return false;
    }
    at = pastBlanks(line, typeEnd);
    if (at == typeEnd) {
        return false;
    }
    const size_t deviceEnd = pastWord(line, at);
    if (deviceEnd == at) {
        return false;
    }
    // With an empty size column the node comes first after the device, so the next two words are
    // measured before it is decided which is which. In "254,0 7 9 /f" they are 7 and 9: size and
    // node. In "254,0  9 /f" they are 9 and "/f"; the second is no number, so 9 is the node.
    const size_t first = pastBlanks(line, deviceEnd);  // size, or the node when it is empty
    const size_t firstEnd = pastWord(line, first);
    const size_t second = pastBlanks(line, firstEnd);
    const size_t secondEnd = pastWord(line, second);
    const size_t afterSecond = pastBlanks(line, secondEnd);
    const size_t afterFirst = second;
    // This reading is tried first and wins where both fit: "254,0  77 1 2 3" gives size 77, node 1
    // and name "2 3". A blank must follow the node, but the name after it may be empty.
    if (first > deviceEnd && firstEnd > first && second > firstEnd &&
        allDigits(line, second, secondEnd) && afterSecond > secondEnd) {
        // Size, node, name.
        fields.type = type;
        // The size is taken as text and not checked here. An offset such as "0t0" lands in it too,
        // and is refused when the caller converts it.
        fields.size.assign(line, first, firstEnd - first);
        fields.hasSize = true;
        fields.node.assign(line, second, secondEnd - second);
        // The rest of the line is the name, with inner and trailing blanks, since a file name may
        // hold both.
        fields.name.assign(line, afterSecond, std::string::npos);
    } else if (first >= deviceEnd + 2 && allDigits(line, first, firstEnd) &&
               afterFirst > firstEnd) {
        // An empty size column: node, name.
        fields.type = type;
        fields.size.clear();
        fields.hasSize = false;
        fields.node.assign(line, first, firstEnd - first);
        fields.name.assign(line, afterFirst, std::string::npos);
    } else {
        return false;
    }
    fields.pid.assign(line, words[1][0], words[1][1] - words[1][0]);
    fields.descriptor.assign(line, words[3][0], words[3][1] - words[3][0]);
    return true;
}

namespace {

// Gives -1 for anything that is no hexadecimal digit, so the callers can test the sign in place of
// a separate flag.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// Undoes the backslash escapes in one pass; what an escape produced is not read again, so two
// backslashes and an "n" give one backslash and an "n", not a line feed. The result is never
// longer than the name. Caret forms such as "^A" stay as they are, because a file may really be
// called that.
std::string unescapeLsofName(const std::string& name) {
    std::string path;
    path.reserve(name.size());
    for (size_t at = 0; at < name.size(); ++at) {
        // A backslash that is the last character has nothing to escape and is copied like any
        // other.
        if (name[at] != '\\' || at + 1 == name.size()) {
            path += name[at];
            continue;
        }
        switch (name[at + 1]) {
            case '\\':
                path += '\\';
                break;
            case 'b':
                path += '\b';
                break;
            case 'f':
                path += '\f';
                break;
            case 'n':
                path += '\n';
                break;
            case 'r':
                path += '\r';
                break;
            case 't':
                path += '\t';
                break;
            case 'x': {
                // Both digits must lie inside the name. The second is looked at only when the
                // first is good, so one failed test covers a short escape as well as a malformed
                // one.
                const int high = at + 3 < name.size() ? hexDigit(name[at + 2]) : -1;
                const int low = high >= 0 ? hexDigit(name[at + 3]) : -1;
                if (low < 0) {
                    // `continue` belongs to the loop and skips the step at its end, so only the
                    // backslash is used up. "\x4" at the end of a name thus comes out unchanged,
                    // its "x4" copied by the next rounds.
                    path += '\\';
                    continue;
                }
                path += static_cast<char>(high * 16 + low);
                // Steps over the two digits; the increment after the switch takes the "x" and the
                // loop's own takes the backslash, four characters in all.
                at += 2;
                break;
            }
            default:
                path += '\\';
                continue;
        }
        ++at;
    }
    return path;
}

namespace {

const char* const kDeletedMark = " (deleted)";

bool endsWith(const std::string& text, const char* end) {
    const size_t size = std::strlen(end);
    // The size test comes first because the subtraction would wrap round for a text shorter than
    // the ending.
    return text.size() >= size && text.compare(text.size() - size, size, end) == 0;
}

// The descriptor number of an FD column ("3r", "12u"); false for the
// others ("txt", "mem", "DEL" ...).
bool descriptorNumber(const std::string& column, std::string& number) {
    size_t digits = 0;
    while (digits < column.size() && column[digits] >= '0' && column[digits] <= '9') {
        ++digits;
    }
    // Written even when the answer is false, so `number` means something only after true. "12u"
    // gives "12"; "txt" gives an empty string and false.
    number.assign(column, 0, digits);
    return digits > 0 && digits < 10;
}

}  // namespace

// A name with a backslash, a caret or the deleted mark can stand for more than one file. For those
// the process's own descriptor under `root`/proc is asked, and the text is only unescaped when
// that gives no answer.
std::string lsofLinePath(const LsofLine& fields, const boost::filesystem::path& root) {
    const std::string& name = fields.name;
    // Almost every name is its path as it stands.
    if (name.find_first_of("\\^") == std::string::npos && !endsWith(name, kDeletedMark)) {
        return name;
    }
    std::string number;
    // Pid and number become parts of a path, so they must be plain digits. Mapped files ("mem",
    // "txt") have no descriptor number and go straight to the unescaping at the end.
    if (allDigits(fields.pid, 0, fields.pid.size()) &&
        allDigits(fields.node, 0, fields.node.size()) &&
        descriptorNumber(fields.descriptor, number)) {
        const boost::filesystem::path descriptor = root / "proc" / fields.pid / "fd" / number;
        struct stat held;
        // The process may have closed it since, and the number may now
        // name another file.
        if (::stat(descriptor.c_str(), &held) == 0 && std::to_string(held.st_ino) == fields.node) {
            // No link is left, so no path leads to the content except the descriptor. A file whose
            // real name ends in " (deleted)" still has a link and goes on to the branch below.
            if (held.st_nlink == 0) {
                return descriptor.string();
            }
            // With an error code the call does not throw. A link that cannot be read falls through
            // to the unescaped name.
            boost::system::error_code error;
            const boost::filesystem::path target =
                boost::filesystem::read_symlink(descriptor, error);
            if (!error && !target.empty()) {
                // A path with a line feed would fall apart in any list kept one path a line, so
                // the descriptor stands in for it.
                return target.string().find('\n') == std::string::npos ? target.string()
                                                                       : descriptor.string();
            }
        }
    }
    return unescapeLsofName(name);
}

namespace {

bool holds(const FileItem::Dictionary& files, const FileItem::Ptr& item) {
    // The key is the path held by the finished item, not the text it was made from; add() uses the
    // same key, so the two agree.
    return files.find(item->FullPath->value()) != files.end();
}

void add(FileItem::Dictionary& files, const FileItem::Ptr& item) {
    LOG_TRACE("Adding: " << item->toStr());
    // emplace keeps an entry that is already there, so callers test holds() first if they need to
    // know.
    files.emplace(item->FullPath->value(), item);
}

// Module lines of the Windows listers: the path is lower-cased and trimmed;
// with filterPe only existing executables and DLLs are kept.
void parseModuleLines(std::istream& output, const FileItem::Dictionary::Ptr& files, bool filterPe,
                      bool expensive, const boost::regex& pattern, int pathGroup,
                      bool traceFilter) {
    std::string line;
    boost::smatch match;
    while (std::getline(output, line)) {
        // The expression has to cover the whole line; headings and process lines do not fit and
        // are passed over without a message.
        if (!boost::regex_match(line, match, pattern)) {
            continue;
        }
        // The expressions' last group is greedy and takes trailing blanks and the carriage return
        // of a Windows line with it, so the trim is what removes them. Lower case makes
        // "/Lib/A.so" and "/lib/a.so" one entry.
        const std::string path =
            boost::algorithm::trim_copy(boost::algorithm::to_lower_copy(match[pathGroup].str()));
        const FileItem::Ptr item = FileItem::make(path, "live", expensive);
        // Tested before the filter, so a module listed again is not examined again. One that the
        // filter dropped is not remembered and goes through it each time.
        if (holds(*files, item)) {
            continue;
        }
        if (filterPe) {
            if (traceFilter) {
                LOG_TRACE("Checking if should filter file: " << item->toStr());
            }
            // The size is asked first: when it is null, as for a file that is not there, the
            // candidate is dropped without its type being determined.
            item->FileSize->maybeFetch();
            if (item->FileSize->isNull()) {
                continue;
            }
            item->PeType->maybeFetch();
            if (item->PeType->isNull() ||
                (item->PeType->value() != "dll" && item->PeType->value() != "executable")) {
                LOG_TRACE("Filtered out candidate " << item->FullPath->value());
                continue;
            }
        }
        add(*files, item);
    }
}

}  // namespace

void FileItemHandler::parseLSOF(std::istream& output, const FileItem::Dictionary::Ptr& files,
                                bool expensive) {
    // The descriptors are looked up under the running system's own /proc.
    parseLSOF(output, files, expensive, "/");
}

void FileItemHandler::parseLSOF(std::istream& output, const FileItem::Dictionary::Ptr& files,
                                bool expensive, const boost::filesystem::path& root) {
    LsofLiveFiles reader(files, expensive, root);
    char block[65536];
    // The last read is usually short and sets the stream's fail state, yet it has delivered bytes;
    // the count keeps them from being lost.
    while (output.read(block, sizeof(block)) || output.gcount() > 0) {
        reader.add(block, static_cast<std::size_t>(output.gcount()));
    }
    // Without this a last line that has no line feed would be dropped.
    reader.finish();
}

// Shares the dictionary with the caller and fills it as the bytes come in. add() may be called any
// number of times with blocks cut anywhere, then finish() once the output has ended.
LsofLiveFiles::LsofLiveFiles(const FileItem::Dictionary::Ptr& files, bool expensive,
                             const boost::filesystem::path& root)
    : _files(files), _expensive(expensive), _root(root) {}

void LsofLiveFiles::add(const char* bytes, std::size_t size) {
    _fed = _fed || size > 0;
    const char* const end = bytes + size;
    while (bytes < end) {
        // Searches by length, so a zero byte in a name does not end the line.
        const char* const lineEnd = static_cast<const char*>(std::memchr(bytes, '\n', end - bytes));
        if (lineEnd == nullptr) {
            // The start of an unfinished line waits here for the next block: "a 1 ro" and then "ot
            // 3r ..." are read as one line.
            _partial.append(bytes, end);
            return;
        }
        _partial.append(bytes, lineEnd);
        line(_partial);
        _partial.clear();
        bytes = lineEnd + 1;
    }
}

void LsofLiveFiles::finish() {
    // Empty when the output ended in a line feed. Clearing it afterwards makes a second call do
    // nothing.
    if (!_partial.empty()) {
        line(_partial);
        _partial.clear();
    }
}

void LsofLiveFiles::line(const std::string& text) {
    // The first line is dropped whatever it holds, since it is where lsof prints its column
    // titles.
    if (!_headingRead) {
        _headingRead = true;
        return;
    }
    if (!readLsofLine(text, _fields) || _fields.type != "REG") {
        return;
    }
    // The first line for a path wins. Its place is taken before an item is
    // made: a shared library has a line in every process that maps it.
    const std::pair<FileItem::Dictionary::iterator, bool> place =
        _files->emplace(lsofLinePath(_fields, _root), FileItem::Ptr());
    if (!place.second) {
        return;
    }
    const std::string& path = place.first->first;
    FileItem::Ptr& item = place.first->second;
    // The entry was put in with a null item. If making the item fails it has to go again, or users
    // of the dictionary would meet a null pointer.
    try {
        item = FileItem::make(path, "live", _expensive);
    } catch (...) {
        _files->erase(place.first);
        throw;
    }
    LOG_TRACE("Adding: " << item->toStr());
    // No size column (lsof had none to give) leaves the size to be read from
    // the file, as one that does not convert does; 0 would be wrong.
    if (_fields.hasSize) {
        const std::string& size = _fields.size;
        try {
            *item->FileSize = common::string_to_uint64(size);
        } catch (const std::exception&) {
            // The item stays in the dictionary; only its size remains unset.
            LOG_WARN("Failed to parse size '" << size << "' for file " << path);
        }
    }
}

void FileItemHandler::parseKimbrelOutput(std::istream& output,
                                         const FileItem::Dictionary::Ptr& files, bool filterPe,
                                         bool expensive) {
    // A module line is one that begins with a blank. The process line, which begins at the margin,
    // does not match.
    static const boost::regex pattern("^\\s+(.*)\\s*");
    parseModuleLines(output, files, filterPe, expensive, pattern, 1, false);
}

void FileItemHandler::parseListDllOutput(std::istream& output,
                                         const FileItem::Dictionary::Ptr& files, bool filterPe,
                                         bool expensive) {
    // Two hexadecimal columns come before the path, hence group 3. A title line, or a first column
    // such as "0xZZ", does not match.
    static const boost::regex pattern("^(0x[a-fA-F0-9]+)\\s+(0x[a-fA-F0-9]+)\\s+(.*)\\s*");
    parseModuleLines(output, files, filterPe, expensive, pattern, 3, true);
}

void FileItem::parse_OSX_otool(const std::string& stdoutFile) {
    BOOST_ASSERT_MSG(boost::filesystem::exists(stdoutFile), "otool output file");
    // A file that does not open reads as empty output, which ends in a null PeType and a warning.
    std::ifstream in(stdoutFile, std::ios::binary);
    parse_OSX_otool(in);
}

// Expects four lines: the file name, "Mach header", the column titles and the values. Only the
// file type, group 5 of the last one, is used.
void FileItem::parse_OSX_otool(std::istream& output) {
    // Magic, cpu type, cpu subtype, capabilities, file type, load commands,
    // their size, flags.
    static const boost::regex header(
        "^\\s+0x([a-fA-F0-9]{8})\\s+(\\d+)\\s+(\\d+)\\s+0x([a-fA-F0-9]+)\\s+(\\d+)\\s+(\\d+)\\s+"
        "(\\d+)\\s+0x([a-fA-F0-9]+)\\s*");
    // Null from the start, so each early return below leaves a settled answer and not an unset
    // property.
    PeType->setNull();
    std::string line;
    std::getline(output, line);
    if (line.find("is not an object") != std::string::npos) {
        LOG_TRACE("File is not an object file");
        return;
    }
    if (!std::getline(output, line) || line.compare(0, 11, "Mach header") != 0) {
        LOG_WARN("Did not find expected Mach header");
        return;
    }
    // The column titles are only stepped over; their text is not checked.
    if (!std::getline(output, line)) {
        LOG_WARN("No mach header header?");
        return;
    }
    boost::smatch match;
    if (!std::getline(output, line) || !boost::regex_match(line, match, header)) {
        return;
    }
    const unsigned int fileType = common::string_to_uint(match[5].str());
    // 2 and 6 are MH_EXECUTE and MH_DYLIB of the Mach-O format. Other types, such as 8 for a
    // bundle, keep the null.
    if (fileType == 2) {
        *PeType = std::string("executable");
    } else if (fileType == 6) {
        *PeType = std::string("dll");
    } else {
        LOG_TRACE("Object filetype not executable or dll so skipping");
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
