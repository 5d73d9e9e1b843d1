#include "YaraRules.hpp"

#include <yara.h>

#include <cerrno>
#include <cstdio>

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

}  // namespace

YaraLibrary::YaraLibrary() {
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
    yr_compiler_set_callback(compiler.get(), collectDiagnostic, &diagnostics);
    // The file's name makes includes relative to its directory.
    const int errors = yr_compiler_add_file(compiler.get(), file.get(), nullptr, path.c_str());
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
    return compiled;
}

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
