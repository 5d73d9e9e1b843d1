#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Exception.hpp"
#include "FileIdentity.hpp"

struct YR_RULES;

namespace zelvor {
namespace indiscan {
namespace yarascanner {

// Holds the YARA library initialised while it lives; one per program, made
// before and dropped after every compiler, rule set and scanner.
class YaraLibrary {
public:
    YaraLibrary();
    ~YaraLibrary();
    YaraLibrary(const YaraLibrary&) = delete;
    YaraLibrary& operator=(const YaraLibrary&) = delete;
};

struct RulesDeleter {
    void operator()(YR_RULES* rules) const;
};
typedef std::unique_ptr<YR_RULES, RulesDeleter> RulesPtr;

// Rule source that does not compile. Its text is the first error; lines()
// gives every error, then every warning, one diagnostic each.
class RuleCompileError : public common::Exception {
public:
    explicit RuleCompileError(const std::vector<std::string>& lines);
    ~RuleCompileError() override;
    const std::vector<std::string>& lines() const { return _lines; }

private:
    std::vector<std::string> _lines;
};

struct CompiledRules {
    RulesPtr rules;
    std::vector<std::string> warnings;
    // The rule file and every file it included.
    std::vector<FileIdentity> sources;
};

// Compiles the rule file at `path`; includes are read relative to the
// directory of the file that names them, regular files only. Throws
// common::Exception when the file cannot be read and RuleCompileError when
// its source does not compile (an include that cannot be read among them).
CompiledRules compileRuleFile(const std::string& path);

// The library's error code in words.
std::string yaraErrorText(int code);

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
