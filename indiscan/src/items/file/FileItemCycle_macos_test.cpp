// FileItem questions through the programs in the macos flavour: the
// background run asks otool (a fake found first on PATH) for the Mach-O type
// of the files the question names, hostile names included.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "MacPrograms_macos.hpp"
#include "TempDir.hpp"

namespace fs = boost::filesystem;
using zelvor::testing::FakeTool;
using zelvor::testing::MacProgramsTest;
using zelvor::testing::QuestionSpec;
using zelvor::testing::writeFile;

namespace {

class MacFileQuestions : public MacProgramsTest {};

}  // namespace

TEST_F(MacFileQuestions, TheMachOTypeOfTheNamedFiles) {
    const fs::path data = tree.root() / "data";
    const fs::path ls = data / "ls";
    // Run by a shell in the installation directory, it would leave a marker.
    const fs::path marker = tree.root() / "marker";
    const fs::path hostile = data / "it's a \"$(touch marker)\"; `touch marker` ${PWD} -x";
    fs::create_directories(data);
    writeFile(ls, "\xcf\xfa\xed\xfe");
    writeFile(hostile, "\xcf\xfa\xed\xfe");
    const FakeTool otool = guard().fakeTool("/usr/bin/otool");
    otool.prints(
        "x:\nMach header\n      magic cputype cpusubtype  caps    filetype ncmds sizeofcmds      "
        "flags\n 0xfeedfacf 16777223          3  0x80           2    19       1816 0x00200085\n");

    // An indicator its named file does not meet goes on to the files open
    // now: lsof lists none.
    const FakeTool lsof = guard().fakeTool("/usr/sbin/lsof");
    lsof.prints("COMMAND     PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n");

    const QuestionSpec question{
        {
            {"machoexe", {{'9', '0', ls.string()}, {'H', '0', "executable"}}},
            {"hostile0", {{'9', '0', hostile.string()}, {'H', '0', "executable"}}},
            {"dylib000", {{'9', '0', ls.string()}, {'H', '0', "dll"}}},
            {"signed00", {{'9', '0', ls.string()}, {'F', '0', "true"}}},
            {"sizeonly", {{'9', '0', ls.string()}, {'8', '0', "4"}}},
        },
        {}};
    EXPECT_EQ("_H(machoexe):[atrest] FileItem: " + ls.string() + "\n" +
                  "_H(hostile0):[atrest] FileItem: " + hostile.string() + "\n" +
                  "_U(signed00):Indicator Item Not Yet Implemented: IsSigned\n" +
                  "_H(sizeonly):[atrest] FileItem: " + ls.string() + "\n\n",
              answered("FileItem", question));
    // Once per file a type term asked about, each path one argument.
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"-hRML", ls.string()}, {"-hRML", hostile.string()}, {"-hRML", ls.string()}}),
              otool.runs());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"-b", "-w", "/"}}), lsof.runs());
    ASSERT_TRUE(tree.waitUntilIdle());
}
