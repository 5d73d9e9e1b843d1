/*
 * Checks the install-layout.sh script and the InstallationTree fixture against the same lists of
 * directories, programs and tool files, so the two cannot drift apart unnoticed. The script tests
 * fill a temporary bin directory with small shell files, run the script through bash and compare
 * the resulting tree, modes included, with what was put in. The fixture test runs no script: it
 * builds an InstallationTree and passes it through the same expectLayout() check.
 */
#include "InstallationTree.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;
using zelvor::testing::builtProgram;
using zelvor::testing::InstallationTree;
using zelvor::testing::ProgramResult;
using zelvor::testing::readFile;
using zelvor::testing::runProgram;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

namespace {

const std::string kScript = std::string(ZELVOR_SOURCE_DIR) + "/scripts/install-layout.sh";

// Names bash explicitly, so the script runs whether or not its own execute bit is set. The
// arguments follow the script path as separate argv entries, which lets a test leave one out to
// provoke the usage error.
ProgramResult installLayout(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/bin/bash", kScript};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv);
}

// Stand-ins for the built programs and files.
void writePrograms(const fs::path& bin) {
    fs::create_directory(bin);
    for (const std::string& program : InstallationTree::programs()) {
        writeFile(bin / program, "#!/bin/sh\necho " + program + "\n");
        // Mode 0744 differs on purpose from the 0700 expected after installation, so a script that
        // merely kept the source's mode would fail the test.
        fs::permissions(bin / program, fs::owner_all | fs::group_read | fs::others_read);
    }
    for (const std::string& file : InstallationTree::toolFiles()) {
        writeFile(bin / file, "# " + file + "\n");
        // Likewise 0604 here against 0600 once installed.
        fs::permissions(bin / file, fs::owner_read | fs::owner_write | fs::others_read);
    }
}

void expectLayout(const fs::path& root) {
    for (const std::string& directory : InstallationTree::layoutDirectories()) {
        const fs::path path = root / directory;
        // A fatal failure here leaves only expectLayout(), not the test that called it; the caller
        // carries on with its own checks.
        ASSERT_TRUE(fs::is_directory(path)) << path;
        EXPECT_EQ(fs::owner_all, fs::status(path).permissions()) << path;
    }
}

}  // namespace

TEST(InstallLayoutScript, LaysOutTheTreeForTheOwnerOnly) {
    TempDir dir;
    writePrograms(dir / "bin");
    const fs::path root = dir / "ZelvorClient";
    // Both passes make the same checks, so installing over an existing tree must succeed and give
    // the same contents and modes as a fresh install.
    for (int run = 0; run < 2; ++run) {  // a second run over an installed tree
        const ProgramResult r = installLayout({root.string(), (dir / "bin").string()});
        ASSERT_EQ(0, r.exitStatus) << r.err;
        expectLayout(root);
        for (const std::string& program : InstallationTree::programs()) {
            const fs::path installed = root / "Tools" / "Vantro" / program;
            EXPECT_EQ(readFile(dir / "bin" / program), readFile(installed));
            EXPECT_EQ(fs::owner_all, fs::status(installed).permissions()) << installed;
        }
        for (const std::string& file : InstallationTree::toolFiles()) {
            const fs::path installed = root / "Tools" / "Vantro" / file;
            EXPECT_EQ(readFile(dir / "bin" / file), readFile(installed));
            EXPECT_EQ(fs::owner_read | fs::owner_write, fs::status(installed).permissions())
                << installed;
        }
        writeFile(root / "Tools" / "Vantro" / "cache" / "kept", "x");
        // Leaves the directory at 0777, so the second run starts from a tree whose modes are no
        // longer those of a fresh install.
        fs::permissions(root / "Tools" / "Vantro" / "tmp", fs::all_all);
    }
    EXPECT_TRUE(fs::exists(root / "Tools" / "Vantro" / "cache" / "kept"));
}

TEST(InstallLayoutScript, RefusesIncompleteArguments) {
    TempDir dir;
    fs::create_directory(dir / "bin");
    // A single executable makes bin neither empty nor complete; the script has to name a missing
    // program and exit with 1.
    writeFile(dir / "bin" / "Sarvik", "");
    fs::permissions(dir / "bin" / "Sarvik", fs::owner_all);
    const ProgramResult missing = installLayout({(dir / "root").string(), (dir / "bin").string()});
    EXPECT_EQ(1, missing.exitStatus);
    EXPECT_NE(std::string::npos, missing.err.find("Missing program: "));
    // The root must not exist after a refusal: the script has to check its sources before it
    // creates anything.
    EXPECT_FALSE(fs::exists(dir / "root"));

    // Fills the bin directory made above, since create_directory() accepts one that is already
    // there. Removing the template afterwards leaves one tool file as the only gap, which must be
    // reported as a file and not as a program.
    writePrograms(dir / "bin");
    fs::remove(dir / "bin" / "bootstrap_template.sh");
    const ProgramResult noTemplate =
        installLayout({(dir / "root").string(), (dir / "bin").string()});
    EXPECT_EQ(1, noTemplate.exitStatus);
    EXPECT_NE(std::string::npos, noTemplate.err.find("Missing file: "));
    EXPECT_FALSE(fs::exists(dir / "root"));

    // One argument instead of two is a usage error, told apart from missing sources by exit status
    // 2.
    const ProgramResult usage = installLayout({(dir / "root").string()});
    EXPECT_EQ(2, usage.exitStatus);
    EXPECT_NE(std::string::npos, usage.err.find("Usage: "));
}

TEST(InstallationTree, SameLayoutWithTheBuiltProgramsLinked) {
    InstallationTree tree;
    expectLayout(tree.root());
    EXPECT_EQ(tree.root().string() + "/", tree.rootText());
    for (const std::string& program : InstallationTree::programs()) {
        const fs::path linked = tree.tools() / program;
        // Compares the two existences rather than requiring the program, so the test also passes
        // where some programs have not been built. As exists() follows links, a dangling link
        // counts as absent.
        EXPECT_EQ(fs::exists(builtProgram(program)), fs::exists(linked)) << program;
    }
    for (const std::string& file : InstallationTree::toolFiles()) {
        ASSERT_TRUE(fs::exists(builtProgram(file))) << file;
        EXPECT_EQ(readFile(builtProgram(file)), readFile(tree.tools() / file));
    }
    // The markup characters show the escaping: "A&B" must come out as "A&amp;B" and "<in>" as
    // "&lt;in&gt;".
    const fs::path work = tree.writeWorkFile("A&B", "<in>", "f");
    EXPECT_EQ(tree.root(), work.parent_path());
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<work><document_type>A&amp;B</document_type>"
        "<input>&lt;in&gt;</input><features>f</features></work>\n",
        readFile(work));
    // A second work file gets a path of its own, so it does not overwrite the first.
    EXPECT_NE(work, tree.writeWorkFile("A", "", ""));
}
