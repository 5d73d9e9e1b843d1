// The Windows file item over the simulated host: real PE files of the
// mingw-w64 fixtures in the host's file tree, each group of properties read
// once and only when asked.
#include "items/file/FileItem_windows.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "FakeDocumentType.hpp"
#include "LogCapture.hpp"
#include "PeTestFiles.hpp"
#include "ProgramRunner.hpp"
#include "SimulatedHostGuard.hpp"
#include "TempDir.hpp"
#include "WindowsHeaderInfo.hpp"
#include "Wow64Handler.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using namespace zelvor::testing;
using zelvor::common::WindowsHeaderInfo;

namespace {

const char* const kDll = "C:\\Program Files\\Sample\\sample_library.dll";
const char* const kExe = "C:\\Program Files\\Sample\\tiny_program.exe";
const char* const kText = "C:\\Program Files\\Sample\\notes.txt";

std::string fixture(const std::string& name) {
    return readFile(std::string(ZELVOR_PE_FIXTURE_DIR) + "/x86_64/" + name);
}

class WindowsFileItemTest : public SimulatedHostTest {
protected:
    void SetUp() override {
        host().files.file(kDll, fixture("sample_library.dll"));
        host().files.file(kExe, fixture("tiny_program.exe"));
        host().files.file(kText, "plain text, no PE image\n");
    }
    size_t count(const std::string& call) const {
        size_t n = 0;
        for (const std::string& name : host().log.names()) {
            n += name == call;
        }
        return n;
    }
};

}  // namespace

TEST_F(WindowsFileItemTest, ADllGivesItsHeadersExportsImportsAndSections) {
    const WindowsHeaderInfo expected(host().files.hostPath(kDll));
    ASSERT_TRUE(expected.isValid());
    host().log.reset();
    const FileItem::Ptr item = FileItem::make(kDll, "atrest", true);
    ASSERT_TRUE(boost::dynamic_pointer_cast<WindowsFileItem>(item));

    item->PeType->maybeFetch();
    EXPECT_EQ("dll", item->PeType->value());
    EXPECT_EQ(expected.compileTime(), item->CompileTime->value());
    EXPECT_EQ("sample_library.dll", item->DllExportName->value());
    EXPECT_EQ(expected.exportNumNames(), item->ExportNumNames->value());
    EXPECT_EQ(item->ExportNumNames->value(), item->ExportCount->value());
    EXPECT_EQ(expected.exportTimestamp(), item->ExportTimestamp->value());
    EXPECT_EQ(narrow_ascii(*expected.exportFunctions()), *item->ExportFunctions->value());
    EXPECT_EQ(narrow_ascii(*expected.importFunctions()), *item->ImportFunctions->value());
    ASSERT_EQ(expected.sections()->size(), item->PeSections->value()->size());
    for (size_t i = 0; i < expected.sections()->size(); ++i) {
        EXPECT_EQ(expected.sections()->at(i).name, item->PeSections->value()->at(i)->Name->value());
        EXPECT_EQ(expected.sections()->at(i).size,
                  item->PeSections->value()->at(i)->SizeInBytes->value());
    }
    // The whole group came from one reading; nothing else was looked at.
    EXPECT_EQ(1u, count("CreateFileW"));
    EXPECT_EQ(0u, count("GetFileAttributesExW"));
    EXPECT_FALSE(item->FileSize->isSet());
    EXPECT_FALSE(item->MD5->isSet());

    item->FileSize->maybeFetch();
    EXPECT_EQ(fixture("sample_library.dll").size(), item->FileSize->value());
    EXPECT_EQ(1u, count("GetFileAttributesExW"));
}

TEST_F(WindowsFileItemTest, WhatFilesWithoutExportsOrHeadersGive) {
    // A program without an export directory: zero counts; the empty name,
    // and time stamp are no value, as every empty text of the item; the
    // list is set and empty.
    const FileItem::Ptr exe = FileItem::make(kExe, "", true);
    exe->ExportFunctions->maybeFetch();
    EXPECT_EQ("executable", exe->PeType->value());
    EXPECT_EQ(0u, exe->ExportNumNames->value());
    EXPECT_EQ(0u, exe->ExportCount->value());
    EXPECT_TRUE(exe->DllExportName->isNull());
    EXPECT_TRUE(exe->ExportTimestamp->isNull());
    ASSERT_FALSE(exe->ExportFunctions->isNull());
    EXPECT_TRUE(exe->ExportFunctions->value()->empty());
    EXPECT_FALSE(exe->ImportFunctions->isNull());
    EXPECT_FALSE(exe->CompileTime->isNull());

    // A text file and a directory: every header property settled null, and
    // no warning (the reader alone says it is no PE image).
    host().files.directory("C:\\Program Files\\Sample\\plugins");
    for (const char* path : {kText, "C:\\Program Files\\Sample\\plugins"}) {
        SCOPED_TRACE(path);
        LogCapture warnings(Poco::Message::PRIO_WARNING);
        const FileItem::Ptr item = FileItem::make(path, "", true);
        item->CompileTime->maybeFetch();
        EXPECT_TRUE(item->CompileTime->isNull());
        EXPECT_TRUE(item->PeType->isNull());
        EXPECT_TRUE(item->ExportFunctions->isNull());
        EXPECT_TRUE(item->PeSections->isNull());
        EXPECT_TRUE(item->ExportCount->isNull());
        EXPECT_TRUE(warnings.messages().empty());
    }
}

TEST_F(WindowsFileItemTest, FileSizes) {
    // 64 bits wide: a sparse file of 5 GiB.
    const char* const big = "C:\\Data\\big.bin";
    host().files.file(big, "");
    fs::resize_file(host().files.hostPath(big), 5ull << 30);
    host().files.directory("C:\\Data\\folder");
    const struct {
        const char* path;
        bool null;
        unsigned long long size;
    } rows[] = {
        {big, false, 5ull << 30},
        {kText, false, 24},
        {"C:\\Data\\folder", true, 0},
        {"C:\\Data\\missing.bin", true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const FileItem::Ptr item = FileItem::make(row.path, "", true);
        item->FileSize->maybeFetch();
        ASSERT_TRUE(item->FileSize->isSet());
        EXPECT_EQ(row.null, item->FileSize->isNull());
        if (!row.null) {
            EXPECT_EQ(row.size, item->FileSize->value());
        }
    }
    // A failed call is a warning and a null size.
    host().faults.fail("GetFileAttributesExW", ERROR_ACCESS_DENIED);
    LogCapture warnings(Poco::Message::PRIO_WARNING);
    const FileItem::Ptr item = FileItem::make(kText, "", true);
    item->FileSize->maybeFetch();
    EXPECT_TRUE(item->FileSize->isNull());
    ASSERT_EQ(1u, warnings.messages().size());
    EXPECT_EQ(0u, warnings.messages()[0].find(
                      std::string("Caught exception. No attributes will be avialable for file: ") +
                      kText + " error=Failed to read file attributes"));
}

TEST_F(WindowsFileItemTest, TermsOnHeadersAndDigestsAnswerThroughTheItem) {
    const FileItem::Ptr item = FileItem::make(kDll, "atrest", true);
    EXPECT_EQ(
        1u,
        linesAfterEvaluating(*item, {{'H', '0', "dll"}, {'3', '0', "sample_library.dll"}}).size());
    EXPECT_TRUE(linesAfterEvaluating(*item, {{'H', '0', "executable"}}).empty());
    // A term on a digest reads the file through the CryptoAPI.
    const auto md5sum = runProgram({"/usr/bin/md5sum", host().files.hostPath(kDll)});
    EXPECT_EQ(1u, linesAfterEvaluating(*item, {{'A', '0', md5sum.out.substr(0, 32)}}).size());
    EXPECT_EQ(1u, count("CryptCreateHash"));
}

TEST_F(WindowsFileItemTest, FilesWithoutSignaturesAreNeitherSignedNorTrusted) {
    // No catalog covers them, and one cannot be opened at all: false and an
    // empty list, not null.
    host().files.directory("C:\\Program Files\\Sample\\plugins");
    for (const char* path : {kDll, kText, "C:\\Program Files\\Sample\\plugins",
                             "C:\\Program Files\\Sample\\missing.dll"}) {
        SCOPED_TRACE(path);
        const FileItem::Ptr item = FileItem::make(path, "", true);
        item->IsSigned->maybeFetch();
        ASSERT_FALSE(item->IsSigned->isNull());
        EXPECT_FALSE(item->IsSigned->value());
        ASSERT_FALSE(item->IsTrusted->isNull());
        EXPECT_FALSE(item->IsTrusted->value());
        ASSERT_FALSE(item->Certificates->isNull());
        EXPECT_TRUE(item->Certificates->value()->empty());
    }
    const FileItem::Ptr item = FileItem::make(kDll, "", true);
    EXPECT_EQ(1u, linesAfterEvaluating(*item, {{'F', '0', "false"}, {'H', '0', "dll"}}).size());
}
