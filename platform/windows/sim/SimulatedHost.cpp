#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "SimInternal.hpp"

namespace zelvor {
namespace platform {
namespace sim {

namespace {

const std::map<DWORD, std::string>& defaultTexts() {
    static const std::map<DWORD, std::string> texts = {
        {0, "The operation completed successfully.\r\n"},
        {1, "Incorrect function.\r\n"},
        {2, "The system cannot find the file specified.\r\n"},
        {3, "The system cannot find the path specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {6, "The handle is invalid.\r\n"},
        {8, "Not enough memory resources are available to process this command.\r\n"},
        {33,
         "The process cannot access the file because another process has locked a portion of "
         "the file.\r\n"},
        {80, "The file exists.\r\n"},
        {87, "The parameter is incorrect.\r\n"},
        {126, "The specified module could not be found.\r\n"},
        {127, "The specified procedure could not be found.\r\n"},
        {158, "The segment is already unlocked.\r\n"},
        {183, "Cannot create a file when that file already exists.\r\n"},
        {234, "More data is available.\r\n"},
    };
    return texts;
}

}  // namespace

std::string narrow(const std::wstring& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned long c = static_cast<unsigned long>(text[i]) & 0xFFFF;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            const unsigned long low = static_cast<unsigned long>(text[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring widen(const std::string& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        unsigned long c;
        size_t extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else {
            c = b & 0x07;
            extra = 3;
        }
        ++i;
        for (size_t k = 0; k < extra && i < text.size(); ++k, ++i) {
            c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

std::wstring fold(const std::wstring& text) {
    std::wstring out(text);
    for (wchar_t& c : out) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return out;
}

std::string foldNarrow(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

ULONG_PTR value_of(const void* handle) {
    return reinterpret_cast<ULONG_PTR>(handle);
}

// --- call log and faults

size_t CallLog::count(const std::string& name) const {
    return static_cast<size_t>(
        std::count_if(_calls.begin(), _calls.end(), [&](const Call& c) { return c.name == name; }));
}

std::vector<Call> CallLog::calls(const std::string& name) const {
    std::vector<Call> out;
    for (const Call& c : _calls) {
        if (name.empty() || c.name == name) {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<std::string> CallLog::names() const {
    std::vector<std::string> out;
    for (const Call& c : _calls) {
        out.push_back(c.name);
    }
    return out;
}

Faults::Rule& Faults::Rule::onCall(unsigned int nth) {
    _nth = nth;
    return *this;
}

Faults::Rule& Faults::Rule::whenArgument(const std::string& text) {
    _argument = text;
    _hasArgument = true;
    return *this;
}

Faults::Rule& Faults::fail(const std::string& call, DWORD error) {
    _rules.emplace_back();
    _rules.back()._call = call;
    _rules.back()._error = error;
    return _rules.back();
}

// --- resources

Resources::Object::~Object() = default;

ULONG_PTR Resources::open(const std::string& kind, const std::string& what,
                          std::shared_ptr<Object> object) {
    // Multiples of four from 0x1000 up, like the platform's handle values.
    const ULONG_PTR value = 0x1000 + 4 * (_next++);
    _open[value] = Entry{kind, what, std::move(object)};
    return value;
}

void Resources::openAt(ULONG_PTR value, const std::string& kind, const std::string& what,
                       std::shared_ptr<Object> object) {
    _open[value] = Entry{kind, what, std::move(object)};
}

bool Resources::close(ULONG_PTR value, const std::string& kind) {
    const auto it = _open.find(value);
    if (it == _open.end() || (!kind.empty() && it->second.kind != kind)) {
        return false;
    }
    // The object may end a process record; keep it alive past the erase.
    const std::shared_ptr<Object> object = it->second.object;
    _open.erase(it);
    return true;
}

const Resources::Entry* Resources::find(ULONG_PTR value, const std::string& kind) const {
    const auto it = _open.find(value);
    if (it == _open.end() || (!kind.empty() && it->second.kind != kind)) {
        return nullptr;
    }
    return &it->second;
}

std::vector<std::string> Resources::openList() const {
    std::vector<std::string> out;
    for (const auto& entry : _open) {
        out.push_back(entry.second.kind + " " + entry.second.what);
    }
    return out;
}

// --- errors

Errors& Errors::text(DWORD code, const std::string& text) {
    _texts[code] = text;
    return *this;
}

Errors& Errors::noText(DWORD code) {
    _texts.erase(code);
    return *this;
}

const std::string* Errors::find(DWORD code) const {
    const auto it = _texts.find(code);
    return it == _texts.end() ? nullptr : &it->second;
}

// --- files

std::string Files::root() {
    if (_root.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/simhost-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) {
            throw std::runtime_error("cannot create the sandbox root");
        }
        _root = buffer.data();
        // C:\ always exists on the platform.
        boost::filesystem::create_directory(_root + "/C");
    }
    return _root;
}

std::string Files::hostPath(const std::string& windowsPath, bool redirected) {
    std::string path = windowsPath;
    if (path.compare(0, 4, "\\\\?\\") == 0) {
        path = path.substr(4);
    }
    if (foldNarrow(path) == "nul") {
        return "/dev/null";
    }
    if (!path.empty() && path[0] == '/') {
        return path;  // already a path of this machine (temporary files)
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        std::string rest = path.substr(2);
        while (!rest.empty() && rest[0] == '/') {
            rest.erase(0, 1);
        }
        const std::string system32 = "windows/system32";
        if (redirected && host().wow64.isWow64() && !host().wow64.redirectionDisabled() &&
            foldNarrow(rest.substr(0, system32.size())) == system32 &&
            (rest.size() == system32.size() || rest[system32.size()] == '/')) {
            rest = "Windows/SysWOW64" + rest.substr(system32.size());
        }
        const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        return root() + "/" + drive + (rest.empty() ? "" : "/" + rest);
    }
    return path;
}

Files& Files::file(const std::string& windowsPath, const std::string& content) {
    const boost::filesystem::path target(hostPath(windowsPath, false));
    boost::filesystem::create_directories(target.parent_path());
    std::ofstream out(target.string(), std::ios::binary);
    out << content;
    return *this;
}

Files& Files::directory(const std::string& windowsPath) {
    boost::filesystem::create_directories(hostPath(windowsPath, false));
    return *this;
}

// --- registry

std::string Registry::rootName(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE)
        return "HKLM";
    if (root == HKEY_CURRENT_USER)
        return "HKCU";
    if (root == HKEY_USERS)
        return "HKU";
    if (root == HKEY_CLASSES_ROOT)
        return "HKCR";
    if (root == HKEY_CURRENT_CONFIG)
        return "HKCC";
    return "";
}

Registry::Key& Registry::key(HKEY root, const std::string& path) {
    // Every key above it exists too.
    const std::wstring full = fold(widen(rootName(root) + "\\" + path));
    for (size_t at = full.find(L'\\'); at != std::wstring::npos; at = full.find(L'\\', at + 1)) {
        _keys[full.substr(0, at)];
    }
    return _keys[full];
}

Registry::Key* Registry::findFolded(const std::wstring& path) {
    const auto it = _keys.find(path);
    return it == _keys.end() ? nullptr : &it->second;
}

const Registry::Value* Registry::Key::find(const std::string& name) const {
    const auto it = _values.find(fold(widen(name)));
    return it == _values.end() ? nullptr : &it->second.second;
}

Registry::Key& Registry::Key::value(const std::string& name, DWORD type, const std::string& bytes) {
    const std::wstring wide = widen(name);
    _values[fold(wide)] = std::make_pair(wide, Value{type, bytes});
    return *this;
}

Registry::Key& Registry::Key::sz(const std::string& name, const std::string& utf8Text) {
    std::string bytes;
    for (wchar_t unit : widen(utf8Text) + L'\0') {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>((unit >> 8) & 0xFF);
    }
    return value(name, REG_SZ, bytes);
}

Registry::Key& Registry::Key::dword(const std::string& name, DWORD value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return this->value(name, REG_DWORD, bytes);
}

// --- processes

Processes& Processes::program(const std::string& word, const std::string& linuxProgram) {
    _programs[foldNarrow(word)] = linuxProgram;
    return *this;
}

Processes& Processes::callerInJobWithoutBreakaway() {
    _noBreakaway = true;
    return *this;
}

std::string Processes::linuxProgram(const std::string& word) {
    const std::string folded = foldNarrow(word);
    auto it = _programs.find(folded);
    if (it == _programs.end() && folded.size() > 4 &&
        folded.compare(folded.size() - 4, 4, ".exe") == 0) {
        it = _programs.find(folded.substr(0, folded.size() - 4));
    }
    if (it != _programs.end()) {
        return it->second;
    }
    // A program placed in the sandbox tree by its Windows path.
    if (word.find('\\') != std::string::npos || word.find(':') != std::string::npos) {
        const std::string mapped = host().files.hostPath(word);
        if (::access(mapped.c_str(), X_OK) == 0 && !boost::filesystem::is_directory(mapped)) {
            return mapped;
        }
    }
    return "";
}

ProcessRecord::~ProcessRecord() {
    if (statusFd >= 0) {
        ::close(statusFd);
    }
}

// --- wow64

Wow64& Wow64::processIsWow64(bool yes) {
    _isWow64 = yes;
    return *this;
}

Wow64& Wow64::withoutRedirectionFunctions() {
    _hasRedirection = false;
    return *this;
}

Wow64& Wow64::withoutIsWow64Process() {
    _hasIsWow64 = false;
    return *this;
}

Wow64& Wow64::withoutKernel32() {
    _hasKernel32 = false;
    return *this;
}

// --- crypto

HCRYPTPROV Crypto::provider() {
    return host().resources.open("crypto provider", "");
}

HCRYPTHASH Crypto::hash() {
    return host().resources.open("crypto hash", "");
}

HCERTSTORE Crypto::store() {
    return handle_of<HCERTSTORE>(host().resources.open("certificate store", ""));
}

// --- host

Host::Host() {
    reset();
}

Host& host() {
    static Host* instance = new Host();  // lives for the process; never destroyed
    return *instance;
}

std::string Host::hex(const void* value) {
    std::ostringstream out;
    out << "0x" << std::hex << value_of(value);
    return out.str();
}

DWORD Host::enter(const std::string& name, const std::vector<std::string>& args) {
    log._calls.push_back(Call{name, args});
    const unsigned int nth = ++_callCounts[name];
    for (const Faults::Rule& rule : faults._rules) {
        if (rule._call != name || (rule._nth != 0 && rule._nth != nth)) {
            continue;
        }
        if (rule._hasArgument &&
            std::find(args.begin(), args.end(), rule._argument) == args.end()) {
            continue;
        }
        return rule._error;
    }
    return 0;
}

void Host::reset() {
    // Nothing a test started keeps running.
    for (auto& entry : processes.records) {
        ProcessRecord& record = *entry.second;
        if (!record.reaped) {
            ::kill(-record.pid, SIGKILL);
            ::kill(record.pid, SIGKILL);
            int status = 0;
            while (::waitpid(record.pid, &status, 0) < 0 && errno == EINTR) {
            }
            record.reaped = true;
        }
    }
    for (int pid : processes.startedPids) {
        ::kill(-pid, SIGKILL);
    }
    resources._open.clear();
    processes = Processes();
    log = CallLog();
    faults = Faults();
    _callCounts.clear();
    errors = Errors();
    errors._texts = defaultTexts();
    registry = Registry();
    wow64 = Wow64();
    if (!files._root.empty()) {
        boost::system::error_code ec;
        boost::filesystem::remove_all(files._root, ec);
    }
    files = Files();
    SetLastError(0);
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
