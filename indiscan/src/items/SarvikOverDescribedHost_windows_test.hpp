#pragma once
// Sarvik as the agent runs it, over the host the test has described so far:
// in an installation tree of the test's own, which the host's registry
// names as the agent's installation.

#include <string>

#include "DescribedHost.hpp"
#include "InstallationTree.hpp"

namespace zelvor {
namespace testing {

class SarvikOverDescribedHost {
public:
    // Describe the host first: it is saved here.
    SarvikOverDescribedHost() : _installed(install(tree)) {}

    // "sensor" on the question, answered in the foreground.
    ProgramResult sensor(const std::string& documentType, const QuestionSpec& question) const {
        ProgramOptions options;
        options.env = described.environment();
        return tree.runSensor(documentType, question, {}, options);
    }

    InstallationTree tree;

private:
    static bool install(const InstallationTree& tree) {
        describe_installation(tree.root().string());
        return true;
    }
    const bool _installed;  // before the description is saved

public:
    const DescribedHost described;
};

}  // namespace testing
}  // namespace zelvor
