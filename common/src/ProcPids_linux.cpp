/*
 * Reads process data from the proc directory under a given root, with the short overloads passing
 * "/" as that root. A stat request builds the path, reads the whole file into a string and hands
 * it to the parser, whose record is passed on when valid. A failed open and an empty file take the
 * same way: both arrive at the parser as empty text. Nothing is kept between calls, so two reads
 * of one process may see different states.
 */
#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <sstream>

#include "Conversions.hpp"
#include "Exception.hpp"
#include "Logging.hpp"
#include "PosixFileDescriptor.hpp"
#include "ProcPids.hpp"

namespace zelvor {
namespace common {

namespace {

// Refuses signs, blanks and the empty text, so "-1" fails here before any conversion sees it. The
// range is not checked: "4294967296" passes and is left to the conversion.
bool allDigits(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The white-space separated words of a text.
Vector<std::string> words(const std::string& text) {
    Vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i]))
            ++i;
        const size_t begin = i;
        while (i < text.size() && !isBlank(text[i]))
            ++i;
        if (i > begin) {
            out.push_back(text.substr(begin, i - begin));
        }
    }
    return out;
}

const char* const kLiveRoot = "/";

// The one place that names the process file system.
boost::filesystem::path procDirectory(const boost::filesystem::path& root) {
    return root / "proc";
}

}  // namespace

ProcPidStat::ProcPidStat(const std::string& line)
    : _pid(0), _ppid(0), _userTime(0), _systemTime(0), _startTime(0), _valid(false) {
    // The name may hold blanks and parentheses: it is whatever lies between
    // the first "(" and the last ")".
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open != std::string::npos && close != std::string::npos && open < close) {
        const Vector<std::string> head = words(line.substr(0, open));
        // After the name: state, parent, nine skipped fields, user and system time.
        const Vector<std::string> tail = words(line.substr(close + 1));
        // Indexes count from the word after the name. In "12 (bash) S 10 12 12 0 12 0 0 0 0 0 15
        // 7", tail[0] is S, tail[1] the parent 10, tail[11] the user time 15 and tail[12] the
        // system time 7, so 13 words are the least that will do.
        if (head.size() == 1 && allDigits(head[0]) && tail.size() >= 13 && tail[0].size() == 1 &&
            allDigits(tail[1]) && allDigits(tail[11]) && allDigits(tail[12])) {
            try {
                _pid = string_to_uint(head[0]);
                _ppid = string_to_uint(tail[1]);
                _userTime = string_to_ulong(tail[11]);
                _systemTime = string_to_ulong(tail[12]);
                // Six fields further on, after the children's times, the
                // priority, the niceness and the thread count.
                if (tail.size() > 19 && allDigits(tail[19])) {
                    // A start time that is absent or not all digits stays 0 in a valid record, but
                    // one whose conversion throws voids the whole record.
                    _startTime = string_to_uint64(tail[19]);
                }
                // Set after the last conversion, so the handler below has numbers to reset but no
                // name.
                _name = line.substr(open + 1, close - open - 1);
                _valid = true;
            } catch (const Exception&) {
                _pid = _ppid = 0;
                _userTime = _systemTime = 0;
                _startTime = 0;
            }
        }
    }
    if (!_valid) {
        LOG_WARN("Invalid stat line: " << line);
    }
}

Vector<unsigned int>::Ptr ProcPids::enumerate() {
    return enumerate(kLiveRoot);
}

boost::filesystem::path ProcPids::pidFile(unsigned int pid, const std::string& name) {
    return pidFile(kLiveRoot, pid, name);
}

std::string ProcPids::exe(unsigned int pid) {
    return exe(kLiveRoot, pid);
}

ProcPidStat::Ptr ProcPids::stat(unsigned int pid) {
    return stat(kLiveRoot, pid);
}

Vector<unsigned int>::Ptr ProcPids::enumerate(const boost::filesystem::path& root) {
    Vector<unsigned int>::Ptr pids(new Vector<unsigned int>);
    for (boost::filesystem::directory_iterator it(procDirectory(root)), end; it != end; ++it) {
        const std::string name = it->path().filename().string();
        boost::system::error_code ec;
        // With the error code, an entry that vanishes during the walk does not throw; its status
        // is then not a directory and it is passed over.
        if (!allDigits(name) || !boost::filesystem::is_directory(it->status(ec))) {
            continue;
        }
        // Digits alone may still be too large for an id, as in "99999999999"; such an entry is
        // skipped and the walk goes on.
        try {
            pids->push_back(string_to_uint(name));
        } catch (const Exception&) {
            LOG_DEBUG("Skipping process directory " << name << ": not a process id");
        }
    }
    return pids;
}

boost::filesystem::path ProcPids::pidFile(const boost::filesystem::path& root, unsigned int pid,
                                          const std::string& name) {
    return procDirectory(root) / std::to_string(pid) / name;
}

bool ProcPids::dumpPidFile(const boost::filesystem::path& path, std::string& out) {
    const PosixFileDescriptor fd = open_descriptor(path.string(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.clear();  // a file that cannot be opened reads as empty
        return true;
    }
    std::string content;
    char buffer[4096];
    while (true) {
        // Files under /proc commonly report a size of 0, so the end is found by reading until no
        // bytes come.
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            LOG_WARN("Failed to read file for pid "
                     << path << ". Maybe process changed state. Error: " << std::strerror(errno));
            return false;
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    // The caller's string changes only once the whole file is read; after a read error it keeps
    // its old text.
    out.swap(content);
    return true;
}

std::string ProcPids::exe(const boost::filesystem::path& root, unsigned int pid) {
    boost::system::error_code ec;
    // Reads the link without following it, so the program it names need not exist any more.
    const boost::filesystem::path target =
        boost::filesystem::read_symlink(pidFile(root, pid, "exe"), ec);
    return ec ? std::string() : target.string();
}

ProcPidStat::Ptr ProcPids::stat(const boost::filesystem::path& root, unsigned int pid) {
    std::string text;
    if (!dumpPidFile(pidFile(root, pid, "stat"), text)) {
        return ProcPidStat::Ptr();
    }
    std::istringstream in(text);
    return parseStat(in);
}

ProcPidStat::Ptr ProcPids::parseStat(std::istream& in) {
    // The whole text: a process name may hold a line end.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ProcPidStat::Ptr record(new ProcPidStat(text));
    if (!record->valid()) {
        return ProcPidStat::Ptr();
    }
    return record;
}

}  // namespace common
}  // namespace zelvor
