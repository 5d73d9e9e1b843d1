/*
 * Pins down the on-disk form of jobs and their results by writing real files and reading them
 * back. Expected bytes are spelled out, or built with the property tree's own writer, so a change
 * of layout shows up even where reading back would still work. Other tests start from text written
 * by hand and check what the readers accept, which defaults they fill in, and which error and log
 * line a broken file gives. The last tests cover how a file comes to its place: by replacement,
 * with a private mode, and never in a directory that is not there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <fstream>
#include <sstream>

#include "ErrorOf.hpp"
#include "LogCapture.hpp"
#include "PellrinJob.hpp"
#include "PellrinJobResult.hpp"
#include "QueueXml.hpp"
#include "TempDir.hpp"

using namespace zelvor::pln;
using zelvor::testing::errorOf;
using zelvor::testing::LogCapture;
using zelvor::testing::readFile;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;
namespace fs = boost::filesystem;

namespace {

// The line break at the end is part of the expected text: the root element starts on the second
// line, and nothing follows its closing tag.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// GoogleTest builds a new fixture for each test, so tests can share names such as job.xml without
// seeing one another's files.
class JobFileTest : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return (dir / name).string(); }
    TempDir dir;
};

// Scripts and output are stored as base64 without padding: the 7 bytes of "echo hi" become the 10
// characters ZWNobyBoaQ with no "==" after them. Empty text becomes a self-closing element. The
// constructor takes the timeout before the expiry, while the file has them the other way round, so
// 5 and 600 swap places here.
TEST_F(JobFileTest, WritesTheExactForm) {
    PellrinJob(5, 600, "echo hi", "bash", "").toFile(file("job.xml"));
    EXPECT_EQ(kDeclaration +
                  "<job><expire_seconds>600</expire_seconds><timeout_seconds>5</timeout_seconds>"
                  "<script>ZWNobyBoaQ</script><script_type>bash</script_type><args/></job>",
              readFile(file("job.xml")));

    PellrinJobResult(-3, "out", "", 1700000000, 1700000600).toFile(file("result.xml"));
    EXPECT_EQ(kDeclaration +
                  "<result><exit_code>-3</exit_code><stdout>b3V0</stdout><stderr/>"
                  "<timestamp>1700000000</timestamp><expiration>1700000600</expiration></result>",
              readFile(file("result.xml")));
}

// Text values carry the entities of the property tree's writer, which wrote
// these files before and still reads them.
TEST_F(JobFileTest, TextValuesAreWrittenAsATreeWriterWritesThem) {
    namespace pt = boost::property_tree;
    // Text of nothing but spaces is the delicate case: the tree's writer turns the first space
    // into an entity, since a reader could otherwise drop the value as layout. Quotes and angle
    // brackets need entities too, and each value must come back unchanged.
    for (const std::string text : {"plain", "a<b&c>d", "'\"", "   ", " x ", "\t\n"}) {
        PellrinJob job(1, 2, "s", text, "");
        job.workDigest = text;
        job.toFile(file("job.xml"));

        // A property tree keeps its children in the order they were put, so these calls must
        // follow the field order of the job file or the comparison of whole texts fails.
        pt::ptree fields;
        fields.put("expire_seconds", 2);
        fields.put("timeout_seconds", 1);
        // The tree knows nothing of base64, so the script "s" is given in its encoded form.
        fields.put("script", "cw");
        fields.put("script_type", text);
        fields.put("args", "");
        fields.put("work_digest", text);
        pt::ptree tree;
        tree.add_child("job", fields);
        std::ostringstream expected;
        // An indent of 0 makes the tree writer leave out line breaks and indentation between
        // elements, as the job file does.
        pt::write_xml(expected, tree, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
        EXPECT_EQ(expected.str(), readFile(file("job.xml"))) << text;
        EXPECT_EQ(text, PellrinJob::fromFile(file("job.xml"))->scriptType) << text;
    }
}

// Results in the written layout are read without a tree; anything else is
// left to the tree reader, so both read a file alike.
TEST_F(JobFileTest, OnlyTheWrittenLayoutIsReadWithoutATree) {
    PellrinJobResult(-3, "out", "", 1700000000, 1700000600).toFile(file("result.xml"));
    const std::string written = readFile(file("result.xml"));
    // Each entry pairs a field name with the offset and length of its raw value in the text. The
    // value is not decoded: stdout is still b3V0 here, and the self-closing stderr has length 0.
    const WrittenFields fields = read_written_layout(written, "result");
    ASSERT_EQ(5u, fields.size());
    EXPECT_EQ("stdout", fields[1].first);
    EXPECT_EQ("b3V0", written.substr(fields[1].second.first, fields[1].second.second));
    EXPECT_EQ("stderr", fields[2].first);
    EXPECT_EQ(0u, fields[2].second.second);

    // Changes the first match in a copy, so every variant differs from the written file by one
    // edit. The searched text must occur, because replace throws when find returns npos.
    const auto replaced = [&written](const std::string& from, const std::string& to) {
        std::string text = written;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Several of these are still sound XML, such as a space after the tag name or an entity inside
    // a value. An empty list therefore means "not this exact layout", not "broken file". The last
    // variant lacks the first character of the declaration.
    for (const std::string& other :
         {replaced("<result>", "<result> "), replaced("b3V0", "b3&#86;0"),
          replaced("b3V0", "b3\r\nV0"), replaced("<stderr/>", "<stderr a=\"1\"/>"),
          replaced("</result>", "</result>\n"), replaced("<result>", "<job>"),
          replaced("<stdout>", "<stdout><x>1</x>"), written.substr(1)}) {
        EXPECT_TRUE(read_written_layout(other, "result").empty()) << other;
    }

    // Read by the tree: white space around numbers, an entity, a repeated
    // field (the first counts).
    writeFile(file("other.xml"),
              kDeclaration +
                  "<result><exit_code> 4 </exit_code><stdout>b3V0</stdout><stdout>eA</stdout>"
                  "<stderr/><timestamp>1</timestamp><expiration>2</expiration>"
                  "<work_digest>a&amp;b</work_digest></result>");
    // " 4 " is read as 4, the entity in the digest becomes a plain "&", and the second stdout is
    // ignored, so the text is still "out".
    const PellrinJobResult::Ptr other = PellrinJobResult::fromFile(file("other.xml"));
    EXPECT_EQ(4, other->exitCode);
    EXPECT_EQ("out", other->stdOut);
    EXPECT_EQ("a&b", other->workDigest);
}

TEST_F(JobFileTest, AnyBytesSurviveAWriteAndARead) {
    // The length has to be given, since a constructor taking just the literal would stop at the
    // NUL before "tail". The 47 bytes are the 46 written here plus the literal's own terminator,
    // so the text also ends in a NUL.
    const std::string bytes("line1\nline2 \"quoted\" <tag> & 'x'\r\n\xff\xfe\x01 end\0tail", 47);
    // 4294967295 is the largest 32-bit unsigned value and the upper end of what a timeout may be;
    // RefusesBrokenFiles has 4294967296 turned down.
    PellrinJob(4294967295u, 0, bytes, "raw", bytes + "args").toFile(file("job.xml"));
    const PellrinJob::Ptr job = PellrinJob::fromFile(file("job.xml"));
    EXPECT_EQ(4294967295u, job->timeoutSeconds);
    EXPECT_EQ(0u, job->expireSeconds);
    EXPECT_EQ(bytes, job->script);
    EXPECT_EQ("raw", job->scriptType);
    EXPECT_EQ(bytes + "args", job->args);

    // The smallest int is written as a subtraction because 2147483648 does not fit an int, so
    // negating it would give a wider type. The expiration is at its upper limit as well:
    // 2147483648 is refused below.
    PellrinJobResult(-2147483647 - 1, bytes, "", -5, 2147483647).toFile(file("result.xml"));
    const PellrinJobResult::Ptr result = PellrinJobResult::fromFile(file("result.xml"));
    EXPECT_EQ(-2147483647 - 1, result->exitCode);
    EXPECT_EQ(bytes, result->stdOut);
    EXPECT_EQ("", result->stdErr);
    EXPECT_EQ(-5, result->timestamp);
    EXPECT_EQ(2147483647, result->expiration);
}

// The question's digest travels with the job and its result; files without
// one (and readers that do not know it) are as before.
TEST_F(JobFileTest, WorkDigestRoundTrips) {
    PellrinJob job(5, 600, "echo hi", "bash", "");
    // The digest is not a constructor argument; it stays empty until it is assigned, and an empty
    // one leaves the element out of the file.
    job.workDigest = std::string(64, 'd');
    job.toFile(file("job.xml"));
    EXPECT_EQ(job.workDigest, PellrinJob::fromFile(file("job.xml"))->workDigest);
    PellrinJobResult result(0, "out", "", 1700000000, 1700000600);
    result.workDigest = job.workDigest;
    result.toFile(file("result.xml"));
    // Looks at the raw text too, so the element name is held fixed and not just the round trip.
    EXPECT_NE(std::string::npos, readFile(file("result.xml")).find("<work_digest>"));
    EXPECT_EQ(job.workDigest, PellrinJobResult::fromFile(file("result.xml"))->workDigest);
    PellrinJobResult(0, "out", "", 1700000000, 1700000600).toFile(file("plain.xml"));
    EXPECT_EQ("", PellrinJobResult::fromFile(file("plain.xml"))->workDigest);
}

// Order, indentation and unknown elements do not matter, and white space around numbers is
// dropped, line breaks included. The leading space of the arguments is kept, because it sits
// inside the base64: IGE stands for " a".
TEST_F(JobFileTest, ReadsFilesWrittenByHandInAnyLayout) {
    writeFile(file("job.xml"),
              "<?xml version=\"1.0\"?>\n<job>\n  <args>IGE</args>\n  <extra>x</extra>\n"
              "  <timeout_seconds> 7 </timeout_seconds>\n  <script>ZWNobw</script>\n"
              "  <script>aWdub3JlZA</script>\n  <expire_seconds>\n60\n</expire_seconds>\n</job>\n");
    const PellrinJob::Ptr job = PellrinJob::fromFile(file("job.xml"));
    EXPECT_EQ(7u, job->timeoutSeconds);
    EXPECT_EQ(60u, job->expireSeconds);
    EXPECT_EQ("echo", job->script);  // the first of two counts
    EXPECT_EQ(" a", job->args);
    EXPECT_EQ("vbscript", job->scriptType);  // the default when absent

    writeFile(file("typed.xml"),
              "<job><expire_seconds>1</expire_seconds><timeout_seconds>2</timeout_seconds>"
              "<script/><script_type/><args/></job>");
    // An element that is there but empty means an empty type; the default is used when the element
    // is absent.
    EXPECT_EQ("", PellrinJob::fromFile(file("typed.xml"))->scriptType);
}

TEST_F(JobFileTest, RefusesBrokenFiles) {
    // Complete but for timeout_seconds, so a case can add that one field in a bad form and fail
    // for no other reason. The result text below likewise lacks exit_code and expiration.
    const std::string job = "<expire_seconds>1</expire_seconds><script>eA</script><args/>";
    const std::string result = "<stdout/><stderr/><timestamp>1</timestamp>";
    // A marker, not file content: for these cases nothing is written, so the reader is given a
    // path that does not exist.
    const std::string kMissing = "(no file)";
    // Deep enough to overflow the XML reader's stack if it ever saw it.
    std::string deep;
    // The elements are opened and never closed. They come after otherwise complete fields, so
    // having found what it needs must not make a reader accept the file.
    for (int level = 0; level < 100000; ++level) {
        deep += "<a>";
    }
    const struct {
        std::string content;
        bool isJob;
    } cases[] = {
        {kMissing, true},
        {"not xml <", true},
        {"<job></job>", true},
        {"<job>" + job + "</job>", true},  // no timeout_seconds
        {"<job>" + job + "<timeout_seconds>x</timeout_seconds></job>", true},
        {"<job>" + job + "<timeout_seconds>-1</timeout_seconds></job>", true},
        {"<job>" + job + "<timeout_seconds>+1</timeout_seconds></job>", true},
        {"<job>" + job + "<timeout_seconds/></job>", true},
        {"<job>" + job + "<timeout_seconds>4294967296</timeout_seconds></job>", true},
        {"<job><expire_seconds>1</expire_seconds><timeout_seconds>1</timeout_seconds>"
         "<script>#!</script><args/></job>",
         true},
        // A NUL could never be written back into a readable file.
        {"<job>" + job + "<timeout_seconds>1</timeout_seconds><script_type>a&#;b</script_type></job>",
         true},
        {"<job>" + job + "<timeout_seconds>1</timeout_seconds><script_type>&#x0;</script_type></job>",
         true},
        {"<result>" + result + "<exit_code>0</exit_code><expiration>2&#0;</expiration></result>",
         false},
        {kMissing, false},
        {"<result>" + result + "<exit_code>x</exit_code><expiration>2</expiration></result>",
         false},
        {"<result>" + result + "<exit_code>0</exit_code></result>", false},
        {"<result>" + result +
             "<exit_code>0</exit_code><expiration>2147483648</expiration></result>",
         false},
        {"<job>" + job + "<timeout_seconds>1</timeout_seconds>" + deep + "</job>", true},
        {"<result>" + result + "<exit_code>0</exit_code><expiration>2</expiration>" + deep +
             "</result>",
         false},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A name of its own for each case, so a missing-file case cannot come upon the file of an
        // earlier one.
        const std::string path = file("broken" + std::to_string(index++) + ".xml");
        if (c.content != kMissing) {
            writeFile(path, c.content);
        }
        // Made anew for each case, so the counts below cover one read: a failure is logged once,
        // with the path, before the general error reaches the caller.
        LogCapture log;
        if (c.isJob) {
            EXPECT_EQ("Invalid job described in: " + path,
                      errorOf([&] { PellrinJob::fromFile(path); }));
            EXPECT_EQ(1u, log.count("Parsing Exception in job file: " + path + " Error: ")) << path;
        } else {
            EXPECT_EQ("Invalid job result in: " + path,
                      errorOf([&] { PellrinJobResult::fromFile(path); }));
            EXPECT_EQ(1u, log.count("Parsing Exception in result file: " + path + " Error: "))
                << path;
        }
    }
}

// A reader that has the old file open keeps reading it whole: the new file
// replaces it by name instead of being written into it.
TEST_F(JobFileTest, WritingReplacesTheFileAsAWhole) {
    const std::string path = file("job.xml");
    // The script takes over 130,000 characters once encoded, far more than a stream buffers. The
    // reader below must therefore go back to the file after the second write, and would notice if
    // that file had been cut short or overwritten.
    PellrinJob(1, 1, std::string(100000, 'a'), "bash", "").toFile(path);
    const std::string before = readFile(path);
    std::ifstream reader(path, std::ios::binary);
    ASSERT_TRUE(reader.good());

    PellrinJob(2, 2, "short", "bash", "").toFile(path);

    std::ostringstream seen;
    seen << reader.rdbuf();
    EXPECT_EQ(before, seen.str());
    EXPECT_EQ("short", PellrinJob::fromFile(path)->script);
    struct stat info;
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    // Read and write for the owner alone. The runner refuses job files that group or others can
    // write, so a wider mode could make queued jobs unusable.
    EXPECT_EQ(0600u, info.st_mode & 0777);
    // Nothing but the file itself is left in the directory.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
}

// The writer does not create directories on the way: a wrong path ends in an exception and leaves
// nothing behind.
TEST_F(JobFileTest, WritingIntoAMissingDirectoryFails) {
    EXPECT_THROW(PellrinJobResult(0, "", "", 1, 2).toFile(file("missing/result.xml")),
                 std::exception);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
