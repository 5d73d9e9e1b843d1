#pragma once
// The simulated Windows host behind the headers in platform/windows/include:
// one per process, an area per subject, filled by the tests through terse
// builders and reset for every test (SimulatedHostGuard).

#include <wincrypt.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zelvor {
namespace platform {
namespace sim {

struct ProcessRecord;

std::string narrow(const std::wstring& text);  // UTF-16 units to UTF-8
std::wstring widen(const std::string& text);   // UTF-8 to UTF-16 units

// One call into the simulated interface, with its arguments as text.
struct Call {
    std::string name;
    std::vector<std::string> args;
};

class CallLog {
public:
    size_t count(const std::string& name) const;
    // All calls, or those of one name, in order.
    std::vector<Call> calls(const std::string& name = "") const;
    std::vector<std::string> names() const;

private:
    friend class Host;
    std::vector<Call> _calls;
};

// Makes a named call fail with an error: on every call, on the Nth call of
// that name (counted from the reset), or when one of its arguments is a text.
class Faults {
public:
    class Rule {
    public:
        Rule& onCall(unsigned int nth);
        Rule& whenArgument(const std::string& text);

    private:
        friend class Faults;
        friend class Host;
        std::string _call;
        DWORD _error = 0;
        unsigned int _nth = 0;  // 0: any
        std::string _argument;
        bool _hasArgument = false;
    };

    Rule& fail(const std::string& call, DWORD error);

private:
    friend class Host;
    std::deque<Rule> _rules;
};

// Every handle, key, module, buffer and reference the interface hands out.
class Resources {
public:
    struct Object {
        virtual ~Object();
    };
    struct Entry {
        std::string kind;
        std::string what;
        std::shared_ptr<Object> object;
    };

    // A new value for the object (distinct from every pseudo handle).
    ULONG_PTR open(const std::string& kind, const std::string& what,
                   std::shared_ptr<Object> object = nullptr);
    // Registers a value chosen elsewhere (memory blocks).
    void openAt(ULONG_PTR value, const std::string& kind, const std::string& what,
                std::shared_ptr<Object> object = nullptr);
    // False when the value is not open as that kind ("" = any kind).
    bool close(ULONG_PTR value, const std::string& kind = "");
    const Entry* find(ULONG_PTR value, const std::string& kind = "") const;
    template <class T>
    std::shared_ptr<T> object(ULONG_PTR value, const std::string& kind) const {
        const Entry* entry = find(value, kind);
        return entry ? std::dynamic_pointer_cast<T>(entry->object) : nullptr;
    }

    size_t openCount() const { return _open.size(); }
    // "<kind> <what>" of each open resource.
    std::vector<std::string> openList() const;

private:
    friend class Host;
    std::map<ULONG_PTR, Entry> _open;
    ULONG_PTR _next = 0;
};

// System texts for FormatMessage.
class Errors {
public:
    Errors& text(DWORD code, const std::string& text);
    Errors& noText(DWORD code);
    const std::string* find(DWORD code) const;

private:
    friend class Host;
    std::map<DWORD, std::string> _texts;
};

// A file tree under a private sandbox root: "C:\a\b" is <root>/C/a/b, "NUL"
// is /dev/null, paths that are already absolute host paths stay as they are.
// A WOW64 process with redirection on sees C:\Windows\SysWOW64 for
// C:\Windows\System32, as on the platform.
class Files {
public:
    std::string root();
    Files& file(const std::string& windowsPath, const std::string& content);
    Files& directory(const std::string& windowsPath);
    // The host path the simulated calls use for a Windows path; the builders
    // place files where they are named, without redirection.
    std::string hostPath(const std::string& windowsPath, bool redirected = true);

private:
    friend class Host;
    std::string _root;
};

// The registry: keys of the predefined roots with typed values.
class Registry {
public:
    struct Value {
        DWORD type;
        std::string bytes;  // as the platform stores them: UTF-16LE for texts
    };
    class Key {
    public:
        Key& sz(const std::string& name, const std::string& utf8Text);  // with its NUL
        Key& value(const std::string& name, DWORD type, const std::string& bytes);
        Key& dword(const std::string& name, DWORD value);
        const Value* find(const std::string& name) const;

    private:
        friend class Registry;
        friend class Host;
        std::map<std::wstring, std::pair<std::wstring, Value>> _values;  // by folded name
    };

    Key& key(HKEY root, const std::string& path);
    // By the case-folded full path ("HKLM\\SOFTWARE\\...").
    Key* findFolded(const std::wstring& path);

    static std::string rootName(HKEY root);  // "HKLM" and the like; "" for none

private:
    friend class Host;
    std::map<std::wstring, Key> _keys;  // by folded "root\path"
};

// Process creation: the program words the command interpreter can run and
// the Linux program run for each; every process started is followed so the
// reset can end it.
class Processes {
public:
    Processes& program(const std::string& word, const std::string& linuxProgram);
    // The calling process belongs to a job that does not permit breakaway.
    Processes& callerInJobWithoutBreakaway();

    // Linux program for a word, "" when unknown.
    std::string linuxProgram(const std::string& word);
    bool callerJobForbidsBreakaway() const { return _noBreakaway; }

    // Process ids (= process groups) started since the reset.
    const std::vector<int>& started() const { return startedPids; }

    // State of the simulated calls.
    std::vector<int> startedPids;
    std::map<int, std::shared_ptr<ProcessRecord>> records;

private:
    std::map<std::string, std::string> _programs;
    bool _noBreakaway = false;
};

// WOW64: whether this process runs under it, which functions kernel32
// offers, and the redirection state.
class Wow64 {
public:
    Wow64& processIsWow64(bool yes = true);
    Wow64& withoutRedirectionFunctions();
    Wow64& withoutIsWow64Process();
    Wow64& withoutKernel32();

    bool isWow64() const { return _isWow64; }
    bool redirectionDisabled() const { return _disabled; }
    bool hasKernel32() const { return _hasKernel32; }
    bool hasIsWow64Process() const { return _hasIsWow64; }
    bool hasRedirectionFunctions() const { return _hasRedirection; }

private:
    friend class Host;
    friend struct Wow64Access;
    bool _isWow64 = false;
    bool _hasRedirection = true;
    bool _hasIsWow64 = true;
    bool _hasKernel32 = true;
    bool _disabled = false;
    ULONG_PTR _nextToken = 0x5000;
    std::map<ULONG_PTR, bool> _tokens;  // token -> state it restores
};

// Crypto contexts, hashes and certificate stores, counted like handles.
class Crypto {
public:
    HCRYPTPROV provider();
    HCRYPTHASH hash();
    HCERTSTORE store();
};

class Host {
public:
    CallLog log;
    Faults faults;
    Resources resources;
    Errors errors;
    Files files;
    Registry registry;
    Processes processes;
    Wow64 wow64;
    Crypto crypto;

    // Ends every process started, removes the sandbox, empties every area
    // and puts the default system texts back.
    void reset();

    // Each simulated call starts here: logged, then a planted fault's error
    // (0 when the call goes ahead).
    DWORD enter(const std::string& name, const std::vector<std::string>& args);

    static std::string hex(const void* value);

private:
    friend Host& host();
    Host();
    std::map<std::string, unsigned int> _callCounts;
};

Host& host();

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
