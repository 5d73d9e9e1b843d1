/*
 * Turns a YARA rule file into a compiled rule set and puts the library's start-up, cleanup and
 * error codes behind C++ types. compileRuleFile opens the file, feeds it to a compiler and either
 * throws or returns the rules with their warnings and source identities. Two callbacks report back
 * through user-data pointers: collectDiagnostic fills a Diagnostics and readInclude appends to the
 * list of identities. A YaraLibrary must exist before a compile starts.
 */
#include "YaraRules.hpp"

#include <yara.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OpenedPath.hpp"
#include "PosixFileDescriptor.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

namespace {

struct CompilerDeleter {
    void operator()(YR_COMPILER* compiler) const { yr_compiler_destroy(compiler); }
};
typedef std::unique_ptr<YR_COMPILER, CompilerDeleter> CompilerPtr;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Kept apart because the library reports problems as it meets them, while RuleCompileError lists
// errors ahead of warnings.
struct Diagnostics {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

void collectDiagnostic(int level, const char* fileName, int lineNumber, const YR_RULE*,
                       const char* message, void* userData) {
    Diagnostics& diagnostics = *static_cast<Diagnostics*>(userData);
    const std::string where = std::string(fileName != nullptr ? fileName : "rules") + "(" +
                              std::to_string(lineNumber) + "): " + message;
    if (level == YARA_ERROR_LEVEL_ERROR) {
        diagnostics.errors.push_back("error: " + where);
    } else {
        diagnostics.warnings.push_back("warning: " + where);
    }
}

// Reads an included file as the library would, from beside the file that
// names it, and notes which file it was. Null (the library then reports the
// include as unreadable) for anything but a readable regular file.
const char* readInclude(const char* includeName, const char* callingFile, const char*,
                        void* userData) {
    try {
        std::string path = includeName;
        // Only a relative name is joined to the including file's directory. In "/r/top.yar" the
        // last slash is at index 2, so the three characters "/r/" go in front of "more/extra.yar".
        // A calling file without a slash leaves the name unchanged.
        const char* slash = callingFile != nullptr ? std::strrchr(callingFile, '/') : nullptr;
        if (slash != nullptr && path.compare(0, 1, "/") != 0) {
            path = std::string(callingFile, static_cast<size_t>(slash - callingFile) + 1) + path;
        }
        const OpenedPath opened = openNamedPath(path, /*allowDirectory=*/false);
        if (!opened.error.empty()) {
            return nullptr;
        }
        const common::PosixFileDescriptor descriptor(opened.descriptor);
        const std::string source = readToEnd(descriptor);
        // The library gives this buffer back through freeInclude, so malloc here and free there
        // must stay paired. The source is read as a C string, hence the extra byte for the
        // terminator.
        char* copy = static_cast<char*>(std::malloc(source.size() + 1));
        if (copy == nullptr) {
            return nullptr;
        }
        std::memcpy(copy, source.c_str(), source.size() + 1);
        static_cast<std::vector<FileIdentity>*>(userData)->push_back(
            FileIdentity::of(opened.status));
        return copy;
    } catch (...) {
        // Nothing may be thrown through the library.
        return nullptr;
    }
}

void freeInclude(const char* source, void*) {
    std::free(const_cast<char*>(source));
}

}  // namespace

YaraLibrary::YaraLibrary() {
    // If this fails, the constructor throws and the destructor does not run, so yr_finalize is not
    // called for an initialisation that failed.
    const int result = yr_initialize();
    if (result != ERROR_SUCCESS) {
        throw common::Exception("Could not initialise the YARA library: " + yaraErrorText(result));
    }
}

YaraLibrary::~YaraLibrary() {
    yr_finalize();
}

void RulesDeleter::operator()(YR_RULES* rules) const {
    yr_rules_destroy(rules);
}

// An empty list has no front(), so the exception text falls back to a fixed one.
RuleCompileError::RuleCompileError(const std::vector<std::string>& lines)
    : common::Exception(lines.empty() ? std::string("error: rules did not compile")
                                      : lines.front()),
      _lines(lines) {}

RuleCompileError::~RuleCompileError() = default;

CompiledRules compileRuleFile(const std::string& path) {
    const OpenedPath opened = openNamedPath(path, /*allowDirectory=*/false);
    if (!opened.error.empty()) {
        throw common::Exception("Could not read rule file '" + path + "': " + opened.error);
    }
    std::unique_ptr<FILE, FileCloser> file(::fdopen(opened.descriptor, "r"));
    if (!file) {
        // Copied at once, since later calls may overwrite errno. A failed fdopen does not take
        // over the descriptor, so `unused` does.
        const int error = errno;
        common::PosixFileDescriptor unused(opened.descriptor);
        throw common::Exception("Could not read rule file '" + path + "': " + errorText(error));
    }

    YR_COMPILER* created = nullptr;
    const int result = yr_compiler_create(&created);
    if (result != ERROR_SUCCESS) {
        throw common::Exception("Could not create the rule compiler: " + yaraErrorText(result));
    }
    CompilerPtr compiler(created);
    Diagnostics diagnostics;
    // The compiler holds raw pointers to `diagnostics` and, below, `sources`; both must stay alive
    // until yr_compiler_add_file has returned.
    yr_compiler_set_callback(compiler.get(), collectDiagnostic, &diagnostics);
    std::vector<FileIdentity> sources{FileIdentity::of(opened.status)};
    yr_compiler_set_include_callback(compiler.get(), readInclude, freeInclude, &sources);
    // The file's name makes includes relative to its directory.
    const int errors = yr_compiler_add_file(compiler.get(), file.get(), nullptr, path.c_str());
    // The library must not be asked for rules after a failed compile, so this check has to come
    // before yr_compiler_get_rules. Should the count be positive with no error text collected, a
    // general line is added so that the exception still names the file.
    if (errors > 0 || !diagnostics.errors.empty()) {
        std::vector<std::string> lines = diagnostics.errors;
        if (lines.empty()) {
            lines.push_back("error: " + path + ": rules did not compile");
        }
        lines.insert(lines.end(), diagnostics.warnings.begin(), diagnostics.warnings.end());
        throw RuleCompileError(lines);
    }
    YR_RULES* rules = nullptr;
    const int built = yr_compiler_get_rules(compiler.get(), &rules);
    if (built != ERROR_SUCCESS) {
        throw common::Exception("Could not build the compiled rules: " + yaraErrorText(built));
    }
    CompiledRules compiled;
    compiled.rules.reset(rules);
    compiled.warnings = diagnostics.warnings;
    compiled.sources = sources;
    return compiled;
}

// Codes without a phrase of their own keep their number, so an unlisted code 99 reads "library
// error 99".
std::string yaraErrorText(int code) {
    switch (code) {
        case ERROR_INSUFFICIENT_MEMORY:
            return "not enough memory";
        case ERROR_COULD_NOT_ATTACH_TO_PROCESS:
            return "could not attach to the process";
        case ERROR_COULD_NOT_OPEN_FILE:
            return "could not open the file";
        case ERROR_COULD_NOT_MAP_FILE:
            return "could not map the file";
        case ERROR_COULD_NOT_READ_FILE:
            return "could not read the file";
        case ERROR_COULD_NOT_READ_PROCESS_MEMORY:
            return "could not read the process memory";
        case ERROR_TOO_MANY_SCAN_THREADS:
            return "too many scan threads";
        case ERROR_SCAN_TIMEOUT:
            return "scan timed out";
        case ERROR_CALLBACK_ERROR:
            return "result could not be written";
        case ERROR_TOO_MANY_MATCHES:
            return "too many matches";
        case ERROR_EXEC_STACK_OVERFLOW:
            return "stack overflow while evaluating a condition";
        case ERROR_INTERNAL_FATAL_ERROR:
            return "internal library error";
        default:
            return "library error " + std::to_string(code);
    }
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
