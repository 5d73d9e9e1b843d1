#pragma once

#include <iosfwd>
#include <string>

#include "Containers.hpp"
#include "TempFile.hpp"
#include "actions/ActionWorkHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace action {

// A YARA scan action: in the action's directory it writes a top rule file
// that includes the listed rule files, runs the scanner of the tools
// directory over a path or the live files within the run limit, removes the
// rule copies once the scanner has had them for a while, and records one hit
// line per match of each requested rule (and a warning per rule when the
// scan did not complete).
class YaraActionHandler : public ActionWorkHandler {
public:
    typedef common::Vector<std::string> Targets;
    // Rule name to what it matched, in the scanner's order, repetitions kept.
    typedef common::Dictionary<std::string, Targets::Ptr> ScanResults;

    // "top.vantro.yara", in the action's directory; it stays after the run.
    static const std::string kTopFileName;
    // The scanner has its rule files this long before they are removed.
    static constexpr unsigned int kRuleFilesSeconds = 10;

    YaraActionHandler();
    ~YaraActionHandler() override;

    // The scanner's standard output, one "<rule> <target>" per line.
    static ScanResults::Ptr parseResults(std::istream& in);

protected:
    void executeInternal(const std::string& execDir, const ActionWork& work) override;
};

// Writes the live files into the manifest; the file items may compute hashes.
void populateLiveFiles(const common::TempFile::Ptr& manifest);

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
