// The macOS file item: the Mach-O type from otool (a fake found first on
// PATH, recording its arguments), and the properties macOS does not give.
#include "items/file/FileItem_macos.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <functional>
#include <string>
#include <vector>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"
#include "LogCapture.hpp"
#include "MacHostGuard.hpp"
#include "TempDir.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::testing::errorOf;
using zelvor::testing::FakeTool;
using zelvor::testing::FieldSpec;
using zelvor::testing::linesAfterEvaluating;
using zelvor::testing::LogCapture;
using zelvor::testing::MacHostTest;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

namespace {

// One inner list for each run of the fake tool, holding its arguments without the program name.
typedef std::vector<std::vector<std::string>> Runs;

// What "otool -hRML" prints for a Mach-O file of the given type: the
// header, then the libraries it loads.
std::string machO(const std::string& path, int fileType) {
    // Only the filetype number varies. The path appears twice, once before the header and once
    // before the list of libraries.
    return path +
           ":\nMach header\n      magic cputype cpusubtype  caps    filetype ncmds sizeofcmds  "
           "    flags\n 0xfeedfacf 16777223          3  0x80           " +
           std::to_string(fileType) + "    19       1816 0x00200085\n" + path +
           ":\n\t/usr/lib/libSystem.B.dylib (compatibility version 1.0.0, current version "
           "1252.50.4)\n";
}

class MacFileItemTest : public MacHostTest {
protected:
    // The base class is built first, so guard() can already be used to create the fake tool. The
    // file gets two bytes, which the size checks below rely on.
    MacFileItemTest() : otool(guard().fakeTool("/usr/bin/otool")) { writeFile(file, "\xcf\xfa"); }

    FakeTool otool;
    TempDir dir;
    // Declared after dir, from which it is initialised.
    const fs::path file = dir / "ls";
};

}  // namespace

TEST_F(MacFileItemTest, TheMachOTypeFromOtool) {
    const std::string path = file.string();
    // File types 2 and 6 give a value; other types, and output that holds no header, give null.
    // The non-zero exit row prints a valid executable header and still expects null, because
    // fetchOToolInfo checks the exit code before it parses the output.
    const struct {
        const char* name;
        std::string output;
        int status;
        const char* peType;  // null: null
        std::string warning;
    } cases[] = {
        {"executable", machO(path, 2), 0, "executable", ""},
        {"dynamic library", machO(path, 6), 0, "dll", ""},
        {"object file", machO(path, 1), 0, nullptr, ""},
        {"bundle", machO(path, 8), 0, nullptr, ""},
        {"not an object", path + ": is not an object file\n", 0, nullptr, ""},
        {"non-zero exit", machO(path, 2), 1, nullptr,
         "Caught exception. otool-based info will not be available for: " + path +
             " error=Failed to execute otool"},
    };
    for (const auto& c : cases) {
        otool.prints(c.output, c.status);
        const FileItem::Ptr item = FileItem::make(path, "atrest", true);
        ASSERT_TRUE(boost::dynamic_pointer_cast<MacFileItem>(item));
        LogCapture log(Poco::Message::PRIO_WARNING);
        // Fetched twice on purpose: a property that settled to null must count as fetched too, so
        // a second fetch starts no second otool.
        item->PeType->maybeFetch();
        item->PeType->maybeFetch();
        ASSERT_TRUE(item->PeType->isSet()) << c.name;
        EXPECT_EQ(c.peType == nullptr, item->PeType->isNull()) << c.name;
        // A null expectation has no text to compare.
        if (c.peType) {
            EXPECT_EQ(c.peType, item->PeType->value()) << c.name;
        }
        // One run is expected in each case although the cases share the fake tool. The extra
        // parentheses keep the comma inside the braces from splitting the macro's arguments.
        EXPECT_EQ((Runs{{"-hRML", path}}), otool.runs()) << c.name;
        if (!c.warning.empty()) {
            EXPECT_EQ(std::vector<std::string>{c.warning}, log.messages()) << c.name;
        }
    }

    // Without the fake tool the run fails, and fetchOToolInfo has to turn that into its false
    // answer rather than let an exception out.
    fs::remove(otool.path());
    const FileItem::Ptr item = FileItem::make(path, "atrest", true);
    // The method belongs to MacFileItem, so the base pointer is cast. It is called directly
    // because its answer is what is checked.
    EXPECT_FALSE(boost::dynamic_pointer_cast<MacFileItem>(item)->fetchOToolInfo());
    // Null was set before the run was tried, so it stands after the failure.
    EXPECT_TRUE(item->PeType->isNull());
}

// Whatever the path holds reaches otool as one argument, unchanged, and
// nothing of it is run.
TEST_F(MacFileItemTest, HostilePathsReachOtoolUnchanged) {
    // Several of the paths embed a touch command for this file. If a shell ever interpreted one of
    // them, the file would appear, and the last check would fail.
    const fs::path marker = dir / "marker";
    const std::string touch = "touch " + marker.string();
    // None of these files is created: the fake tool prints prepared output whatever path it gets,
    // and only the recorded argument matters.
    const std::vector<std::string> paths = {
        (dir / "with blanks  and\ttab").string(),
        (dir / "double \" and single ' quotes '\\''").string(),
        (dir / ("$(" + touch + ") ${HOME} $PATH")).string(),
        (dir / ("semi; " + touch + "; & | > <")).string(),
        (dir / ("back`" + touch + "`quote")).string(),
        (dir / "-dash inside").string(),
        "-hv",  // a relative path that looks like an option
        "--version",
    };
    otool.prints(machO("x", 2));
    for (const std::string& path : paths) {
        const FileItem::Ptr item = FileItem::make(path, "", true);
        item->PeType->maybeFetch();
        // A value here shows that the run succeeded and its output was parsed.
        ASSERT_FALSE(item->PeType->isNull()) << path;
        EXPECT_EQ((Runs{{"-hRML", path}}), otool.runs()) << path;
        otool.prints(machO("x", 2));
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(MacFileItemTest, APathWithANulByteIsNotCutShort) {
    otool.prints(machO(file.string(), 2));
    // std::string keeps the NUL byte and what follows. As a C string the path would end before it
    // and name the existing file, for which the prepared output says executable.
    const std::string path = file.string() + '\0' + "x";
    const FileItem::Ptr item = FileItem::make(path, "", true);
    LogCapture log(Poco::Message::PRIO_WARNING);
    item->PeType->maybeFetch();
    EXPECT_TRUE(item->PeType->isNull());
    // The path is refused before the subprocess is created, so no run is recorded.
    EXPECT_EQ(Runs{}, otool.runs());
    EXPECT_EQ(std::vector<std::string>{"Caught exception. otool-based info will not be available "
                                       "for: " +
                                       path + " error=Path holds a NUL byte"},
              log.messages());
}

TEST_F(MacFileItemTest, OtoolRunsOnlyForATermOnTheType) {
    otool.prints(machO(file.string(), 6));
    const std::string hit = "_H(aaaaaaaa):[atrest] FileItem: " + file.string();
    const std::string signedTerms = "_U(aaaaaaaa):Indicator Item Not Yet Implemented: IsSigned";
    // Two terms on the type share one run, since the value stays set after the first. A type that
    // differs still costs a run, because it has to be read to be found different. Unsupported
    // properties produce a line, while those without meaning on macOS are null and make even "does
    // not contain" false without a line.
    const struct {
        const char* label;
        std::vector<FieldSpec> fields;
        std::vector<std::string> lines;
        size_t otoolRuns;
    } cases[] = {
        {"no type term", {{'9', '0', file.string()}, {'8', '0', "2"}}, {hit}, 0},
        {"two type terms", {{'H', '0', "dll"}, {'H', '2', "l"}}, {hit}, 1},
        {"another type", {{'H', '0', "executable"}}, {}, 1},
        {"a name term fails first", {{'0', '0', "other"}, {'H', '0', "dll"}}, {}, 0},
        {"signed", {{'F', '0', "true"}}, {signedTerms}, 0},
        {"trusted",
         {{'G', '0', "true"}},
         {"_U(aaaaaaaa):Indicator Item Not Yet Implemented: IsTrusted"},
         0},
        {"certificates",
         {{'1', '3', "x"}},
         {"_U(aaaaaaaa):Indicator Item Not Yet Implemented: Certificates"},
         0},
        {"exports",
         {{'4', '2', "main"}},
         {"_U(aaaaaaaa):Indicator Item Not Yet Implemented: ExportFunctions"},
         0},
        {"compile time does not apply", {{'E', '3', "x"}}, {}, 0},
        {"sections do not apply", {{'J', '3', "x"}}, {}, 0},
    };
    for (const auto& c : cases) {
        otool.prints(machO(file.string(), 6));
        const FileItem::Ptr item = FileItem::make(file.string(), "atrest", true);
        EXPECT_EQ(c.lines, linesAfterEvaluating(*item, c.fields)) << c.label;
        // Counted after the evaluation, so a run started by any of the terms would show.
        EXPECT_EQ(c.otoolRuns, otool.runs().size()) << c.label;
    }
}

TEST_F(MacFileItemTest, PropertiesMacOsDoesNotGive) {
    const FileItem::Ptr item = FileItem::make(file.string(), "", true);
    // Lambdas give properties of different types one common form for the table.
    const struct {
        const char* name;
        std::function<void()> fetch;
    } notRead[] = {
        {"IsSigned", [&] { item->IsSigned->maybeFetch(); }},
        {"IsTrusted", [&] { item->IsTrusted->maybeFetch(); }},
        {"DllExportName", [&] { item->DllExportName->maybeFetch(); }},
        {"ExportTimestamp", [&] { item->ExportTimestamp->maybeFetch(); }},
        {"ExportFunctions", [&] { item->ExportFunctions->maybeFetch(); }},
        {"ImportFunctions", [&] { item->ImportFunctions->maybeFetch(); }},
        {"ExportNumNames", [&] { item->ExportNumNames->maybeFetch(); }},
        {"ExportCount", [&] { item->ExportCount->maybeFetch(); }},
        {"Certificates", [&] { item->Certificates->maybeFetch(); }},
    };
    for (const auto& c : notRead) {
        EXPECT_EQ(std::string("Indicator Item Not Yet Implemented: ") + c.name, errorOf(c.fetch));
    }
    // These two settle to null instead of throwing.
    item->CompileTime->maybeFetch();
    item->PeSections->maybeFetch();
    EXPECT_TRUE(item->CompileTime->isNull() && item->PeSections->isNull());
    // The size comes from the fetch shared by the POSIX platforms; the fixture wrote two bytes.
    item->FileSize->maybeFetch();
    EXPECT_EQ(2u, item->FileSize->value());
    // None of the fetches above may start otool, which serves PeType alone.
    EXPECT_EQ(Runs{}, otool.runs());
}
