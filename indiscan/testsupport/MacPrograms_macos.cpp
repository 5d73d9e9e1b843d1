/*
 * Makes the installation tree appear at the place under the guarded root where the programs look
 * for it, then runs the sensor there with the guard's environment. answered() builds on sensor()
 * and repeats a question whose first output is only a pending marker.
 */
#include "MacPrograms_macos.hpp"

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

namespace zelvor {
namespace testing {

MacProgramsTest::MacProgramsTest() {
    const fs::path place = guard().underRoot("/Library/Zelvor/ZelvorClient");
    fs::create_directories(place.parent_path());
    // The link itself must not exist yet, while its parent directory must.
    fs::create_directory_symlink(tree.root(), place);
}

ProgramResult MacProgramsTest::sensor(const std::string& documentType,
                                      const QuestionSpec& question) {
    ProgramOptions options;
    options.env = guard().programEnvironment();
    const ProgramResult result = tree.runSensor(documentType, question, {}, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(0, result.exitStatus) << result.out << result.err;
    return result;
}

std::string MacProgramsTest::answered(const std::string& documentType,
                                      const QuestionSpec& question) {
    const std::string first = sensor(documentType, question).out;
    // Output shorter than five characters compares unequal too and is returned as it is.
    if (first.compare(0, 5, "_P():") != 0) {
        return first;
    }
    // The runner may not have ended within the foreground's wait on a
    // loaded machine.
    EXPECT_TRUE(tree.waitUntilIdle());
    return sensor(documentType, question).out;
}

}  // namespace testing
}  // namespace zelvor
