#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstring>

#include "Conversions.hpp"
#include "Exception.hpp"
#include "Logging.hpp"
#include "PosixFileDescriptor.hpp"
#include "ProcPids.hpp"

namespace zelvor {
namespace common {

namespace {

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

}  // namespace

ProcPidStat::ProcPidStat(const std::string& line)
    : _pid(0), _ppid(0), _userTime(0), _systemTime(0), _valid(false) {
    // The name may hold blanks and parentheses: it is whatever lies between
    // the first "(" and the last ")".
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open != std::string::npos && close != std::string::npos && open < close) {
        const Vector<std::string> head = words(line.substr(0, open));
        // After the name: state, parent, nine skipped fields, user and system time.
        const Vector<std::string> tail = words(line.substr(close + 1));
        if (head.size() == 1 && allDigits(head[0]) && tail.size() >= 13 && tail[0].size() == 1 &&
            allDigits(tail[1]) && allDigits(tail[11]) && allDigits(tail[12])) {
            try {
                _pid = string_to_uint(head[0]);
                _ppid = string_to_uint(tail[1]);
                _userTime = string_to_ulong(tail[11]);
                _systemTime = string_to_ulong(tail[12]);
                _name = line.substr(open + 1, close - open - 1);
                _valid = true;
            } catch (const Exception&) {
                _pid = _ppid = 0;
                _userTime = _systemTime = 0;
            }
        }
    }
    if (!_valid) {
        LOG_WARN("Invalid stat line: " << line);
    }
}

Vector<unsigned int>::Ptr ProcPids::enumerate(const boost::filesystem::path& root) {
    Vector<unsigned int>::Ptr pids(new Vector<unsigned int>);
    for (boost::filesystem::directory_iterator it(root / "proc"), end; it != end; ++it) {
        const std::string name = it->path().filename().string();
        boost::system::error_code ec;
        if (!allDigits(name) || !boost::filesystem::is_directory(it->status(ec))) {
            continue;
        }
        try {
            pids->push_back(string_to_uint(name));
        } catch (const Exception&) {
            // Not a process id after all.
        }
    }
    return pids;
}

boost::filesystem::path ProcPids::pidFile(unsigned int pid, const std::string& name,
                                          const boost::filesystem::path& root) {
    return root / "proc" / std::to_string(pid) / name;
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
    out.swap(content);
    return true;
}

std::string ProcPids::exe(unsigned int pid, const boost::filesystem::path& root) {
    boost::system::error_code ec;
    const boost::filesystem::path target =
        boost::filesystem::read_symlink(pidFile(pid, "exe", root), ec);
    return ec ? std::string() : target.string();
}

ProcPidStat::Ptr ProcPids::stat(unsigned int pid, const boost::filesystem::path& root) {
    std::string line;
    if (!dumpPidFile(pidFile(pid, "stat", root), line)) {
        return ProcPidStat::Ptr();
    }
    ProcPidStat::Ptr record(new ProcPidStat(line));
    if (!record->valid()) {
        return ProcPidStat::Ptr();
    }
    return record;
}

}  // namespace common
}  // namespace zelvor
