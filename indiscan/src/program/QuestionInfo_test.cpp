/*
 * Checks how a work file becomes the three texts of a question, and what happens when it can't.
 * Each case writes its XML into a temporary directory of its own, builds a QuestionInfo from the
 * path, and compares either the texts it hands back or the exception it throws. Accepted files
 * come first, refused and missing ones second.
 */
#include "program/QuestionInfo.hpp"

#include <gtest/gtest.h>

#include "ErrorOf.hpp"
#include "LogCapture.hpp"
#include "TempDir.hpp"

using zelvor::indiscan::sensor::QuestionInfo;
using zelvor::testing::errorOf;
using zelvor::testing::LogCapture;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

// Nothing is trimmed or normalized, so " FileItem\n" keeps its blank and its line break. Only XML
// entities are decoded: A&amp;B is read as A&B.
TEST(QuestionInfo, TextsAreTakenExactly) {
    // The order of the elements is free, as the last case shows. An element that is present but
    // empty gives an empty text; leaving it out is an error, which the next test covers.
    const struct {
        const char* name;
        const char* xml;
        const char* documentType;
        const char* input;
        const char* features;
    } cases[] = {
        {"plain",
         "<?xml version=\"1.0\"?><work><document_type>FileItem</document_type>"
         "<input>aW9j</input><features>F0011</features></work>",
         "FileItem", "aW9j", "F0011"},
        {"empty features",
         "<work><document_type>Yara</document_type><input>x</input>"
         "<features></features></work>",
         "Yara", "x", ""},
        {"blanks stay",
         "<work><document_type> FileItem\n</document_type><input> a </input>"
         "<features>\tb</features></work>",
         " FileItem\n", " a ", "\tb"},
        {"entities decoded",
         "<work><document_type>A&amp;B</document_type><input>&lt;&gt;</input>"
         "<features>&quot;</features></work>",
         "A&B", "<>", "\""},
        {"other elements and attributes ignored",
         "<work v=\"2\"><extra>1</extra><features>f</features><input>i</input>"
         "<document_type kind=\"x\">PortItem</document_type></work>",
         "PortItem", "i", "f"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir / "work.xml", c.xml);
        const QuestionInfo question((dir / "work.xml").string());
        EXPECT_EQ(c.documentType, question.documentType()) << c.name;
        EXPECT_EQ(c.input, question.indicatorInput()) << c.name;
        EXPECT_EQ(c.features, question.featuresInput()) << c.name;
    }
}

TEST(QuestionInfo, InvalidWorkFilesNameTheirPath) {
    // Deep enough to exhaust the stack of the recursive XML reader.
    std::string deep;
    for (int i = 0; i < 100000; ++i) {
        deep += "<a>";
    }
    // An element written as <features/> counts as present, so each "no ..." case lacks exactly one
    // of the three.
    const struct {
        const char* name;
        std::string xml;
    } cases[] = {
        {"nested far deeper than any work file", "<work>" + deep},
        {"no features", "<work><document_type>FileItem</document_type><input>x</input></work>"},
        {"no input", "<work><document_type>FileItem</document_type><features/></work>"},
        {"no document type", "<work><input>x</input><features/></work>"},
        {"other root",
         "<job><document_type>FileItem</document_type><input>x</input>"
         "<features/></job>"},
        {"not XML", "document_type=FileItem"},
        {"unclosed", "<work><document_type>FileItem</document_type><input>x"},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = (dir / "work.xml").string();
        writeFile(path, c.xml);
        // Must exist before the construction below, which is when the line is logged.
        LogCapture log;
        EXPECT_EQ("Invalid work item decalred in: " + path,
                  errorOf([&] { QuestionInfo question(path); }))
            << c.name;
        // The exception names only the path, while the reader's reason goes to the log. The check
        // stops at "Error: " to leave that reason's wording open.
        EXPECT_TRUE(log.contains("Parsing Exception in work file: " + path + " Error: ")) << c.name;
    }
    TempDir dir;
    const std::string missing = (dir / "missing.xml").string();
    EXPECT_EQ("Invalid work item decalred in: " + missing,
              errorOf([&] { QuestionInfo question(missing); }));
}
