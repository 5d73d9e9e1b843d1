// The FileItem handler in the process, as a background run evaluates: the
// candidate sources in their order, the blacklist, and what the question's
// features change.
#include "items/file/FileItemHandler.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "LogCapture.hpp"
#include "QuestionEncoder.hpp"
#include "TempDir.hpp"
#include "WorkingDirectoryRestore.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::common::WorkingDirectoryRestore;
using zelvor::testing::FeatureSpec;
using zelvor::testing::FieldSpec;
using zelvor::testing::IndicatorSpec;
using zelvor::testing::LogCapture;
using zelvor::testing::QuestionSpec;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

namespace {

typedef std::vector<std::string> Lines;

// Digests of the three bytes "abc".
const std::string kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";
const std::string kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A handler whose database and live sources, when given files, add them
// (made with their source tag) and are in use; otherwise the databases
// behave as the real ones and the live source yields nothing (listing the
// open files is tested on its own). Records the sources asked, in order.
class ScriptedSourcesHandler : public FileItemHandler {
public:
    // Keyed by the source tag that supply() looks up: "index", "trace" or "live". A tag mapped to
    // an empty list still counts as a source in use, with no files; only a tag that is absent
    // counts as unscripted. An "atrest" entry would have no effect, as populateFromFullPath() does
    // not consult the map.
    std::map<std::string, std::vector<std::string>> given;
    // Grows over the handler's whole life and is not cleared between questions, so a test that
    // asks twice must check it before the second question or expect both runs in it.
    std::vector<std::string> asked;

    bool populateIndexData(const EvaluationContext::Ptr& context, OpenIocIndicator::Ptr& indicator,
                           FileItem::Dictionary::Ptr& files, bool expensive) override {
        // supply() stands first so that the source is recorded even when the real method does the
        // work. Once it returns true the real method is skipped, and with it the messages about an
        // unavailable database.
        return supply("index", files, expensive) ||
               FileItemHandler::populateIndexData(context, indicator, files, expensive);
    }
    bool populateTraceData(const EvaluationContext::Ptr& context, OpenIocIndicator::Ptr& indicator,
                           FileItem::Dictionary::Ptr& files, bool expensive) override {
        return supply("trace", files, expensive) ||
               FileItemHandler::populateTraceData(context, indicator, files, expensive);
    }
    bool populateFromFullPath(OpenIocIndicator::Ptr& indicator, FileItem::Dictionary::Ptr& files,
                              bool expensive) override {
        // Recorded, but not scripted: the real method runs, so these candidates come from the
        // files that the tests create on disk.
        asked.push_back("atrest");
        return FileItemHandler::populateFromFullPath(indicator, files, expensive);
    }
    bool populateLiveFiles(bool enable3rdParty, bool expensive, OpenIocIndicator::Ptr& indicator,
                           FileItem::Dictionary::Ptr& files) override {
        (void)enable3rdParty;
        (void)indicator;
        // No fallback to the real method here, unlike the two databases: without an entry for
        // "live" the answer is false and no lsof is started.
        return supply("live", files, expensive);
    }

private:
    // Returns whether the source is in use, not whether it added anything. The source is noted
    // before the lookup, so one that yields nothing still shows in the recorded order.
    bool supply(const std::string& source, FileItem::Dictionary::Ptr& files, bool expensive) {
        asked.push_back(source);
        const auto found = given.find(source);
        if (found == given.end()) {
            return false;
        }
        for (const std::string& path : found->second) {
            // The source name becomes the tag in the hit line, as in "[trace] FileItem: ...". The
            // path need not exist: the blacklist test passes missing.txt through here.
            const FileItem::Ptr item = FileItem::make(path, source, expensive);
            // The key is the path as the item holds it, not the string from the script.
            files->emplace(item->FullPath->value(), item);
        }
        return true;
    }
};

// The result lines of a background run of the question.
Lines ask(FileItemHandler& handler, const QuestionSpec& question) {
    // The leading true asks for the background evaluation, which answers at once instead of
    // queueing a job. The 0 stands where HashingStopsAtTheEndTime passes its time limit of 1.
    const DocumentTypeHandler::ResultLines::Ptr lines =
        handler.evaluate(true, 0, question.workFeatures(), question.workInput());
    return Lines(lines->begin(), lines->end());
}

// Short form for a single indicator. Its id is fixed as ioc00001, the same id that hit() writes
// into the expected line.
Lines ask(FileItemHandler& handler, const std::vector<FieldSpec>& fields,
          const std::vector<FeatureSpec>& features = {}) {
    return ask(handler, QuestionSpec{{{"ioc00001", fields}}, features});
}

// Gives each test its own directory with abc.txt (3 bytes) and other.txt (5 bytes). The sizes
// matter: size terms and the blacklist's maximum are chosen around them.
class FileItemHandlerTest : public ::testing::Test {
protected:
    FileItemHandlerTest() {
        writeFile(abc, "abc");
        writeFile(other, "other");
    }

    std::string hit(const fs::path& path, const std::string& source = "atrest") const {
        return "_H(ioc00001):[" + source + "] FileItem: " + path.string();
    }

    // Must stay declared before the paths below: members are initialised in declaration order, and
    // each path is built from this directory.
    TempDir dir;
    const fs::path abc = dir / "abc.txt";
    const fs::path other = dir / "other.txt";
    // Not created by the constructor, so it names an absent file.
    const fs::path missing = dir / "missing.txt";
};

}  // namespace

// In the field codes, the first character picks the property (9 full path, A MD5, C SHA-256, 8
// size, 0 file name) and the second the comparison (0 is, 1 is not, 2 contains). The terms of an
// indicator must all hold for one file, so naming two different files gives no hit, while naming
// one file twice gives a single hit.
TEST_F(FileItemHandlerTest, FilesNamedByFullPathTerms) {
    const struct {
        const char* label;
        std::vector<FieldSpec> fields;
        Lines lines;
    } cases[] = {
        {"is, with its hashes",
         {{'9', '0', abc.string()}, {'A', '0', kAbcMd5}, {'C', '0', kAbcSha256}},
         {hit(abc)}},
        {"wrong hash", {{'9', '0', abc.string()}, {'A', '0', kAbcSha256}}, {}},
        {"missing file", {{'9', '0', missing.string()}}, {}},
        {"directory",
         {{'9', '0', dir.str()}},
         {"_W(ioc00001):Cannot examine " + dir.str() + ": not a regular file"}},
        {"contains, the value taken as the path",
         {{'9', '2', abc.string()}, {'8', '0', "3"}},
         {hit(abc)}},
        {"is not: no file at rest", {{'9', '1', other.string()}}, {}},
        {"one of two named files", {{'9', '2', abc.string()}, {'9', '2', other.string()}}, {}},
        {"the other file", {{'9', '0', other.string()}, {'9', '0', abc.string()}}, {}},
        {"the same file twice", {{'9', '0', abc.string()}, {'9', '2', abc.string()}}, {hit(abc)}},
        {"no full path", {{'0', '0', "abc"}}, {}},
    };
    for (const auto& c : cases) {
        // A new handler for each row, so that nothing kept from one question can answer the next.
        ScriptedSourcesHandler handler;
        EXPECT_EQ(c.lines, ask(handler, c.fields)) << c.label;
    }
}

// A named file that exists but cannot be read is told apart from an absent
// one by a warning that says why; hits and other indicators are unchanged.
TEST_F(FileItemHandlerTest, NamedFilesThatCannotBeExamined) {
    const fs::path fifo = dir / "fifo";
    // Opening a FIFO for reading blocks until a writer comes, and none does here. The file type
    // therefore has to be found out before any attempt to read.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const fs::path loop = dir / "loop";
    // The link points at itself, so resolving it fails with an error other than "no such file",
    // and the system's text for that error ends up in the warning.
    fs::create_symlink(loop, loop);
    // Reading starts at offset 0, an address the process has not mapped, which gives error 5
    // (EIO). The row needs its MD5 term: the warning comes from reading the content, and a path
    // term alone does not call for that.
    const std::string unreadable = "/proc/self/mem";  // a regular file whose reads fail
    const struct {
        const char* label;
        std::vector<FieldSpec> fields;
        Lines lines;
    } cases[] = {
        {"FIFO",
         {{'9', '0', fifo.string()}},
         {"_W(ioc00001):Cannot examine " + fifo.string() + ": not a regular file"}},
        {"link loop",
         {{'9', '0', loop.string()}},
         {"_W(ioc00001):Cannot examine " + loop.string() + ": Too many levels of symbolic links"}},
        {"read error",
         {{'9', '0', unreadable}, {'A', '0', kAbcMd5}},
         {"_W(ioc00001):Cannot examine " + unreadable + ": Read failure. Last Error: 5"}},
        {"absent", {{'9', '0', missing.string()}}, {}},
        {"absent below a file", {{'9', '0', (abc / "x").string()}}, {}},
    };
    for (const auto& c : cases) {
        ScriptedSourcesHandler handler;
        EXPECT_EQ(c.lines, ask(handler, c.fields)) << c.label;
    }

    // Beside it, another indicator keeps its hit.
    ScriptedSourcesHandler handler;
    // The failing indicator comes first, to show that its warning does not end the run before the
    // second one is evaluated.
    const QuestionSpec question{
        {{"ioc00001", {{'9', '0', fifo.string()}}}, {"ioc00002", {{'9', '0', abc.string()}}}}, {}};
    EXPECT_EQ((Lines{"_W(ioc00001):Cannot examine " + fifo.string() + ": not a regular file",
                     "_H(ioc00002):[atrest] FileItem: " + abc.string()}),
              ask(handler, question));
}

// Hashing a file too large for the time left ends at the run's end time: that
// indicator gets the time-out, the hit found before it stays.
TEST_F(FileItemHandlerTest, HashingStopsAtTheEndTime) {
    const fs::path endless = dir / "endless";
    { std::ofstream out(endless.string()); }
    // resize_file needs an existing file, hence the empty one written above. The ull suffix
    // matters too: shifting a 32-bit int by 40 would be undefined.
    fs::resize_file(endless, 1ull << 40);  // sparse: a terabyte of zeros to read
    // The small file belongs to the first indicator, so its hit is already made when the time runs
    // out on the second.
    const QuestionSpec question{{{"ioc00001", {{'9', '0', abc.string()}, {'A', '0', kAbcMd5}}},
                                 {"ioc00002", {{'9', '0', endless.string()}, {'A', '0', kAbcMd5}}}},
                                {}};
    ScriptedSourcesHandler handler;
    // Calls evaluate() directly because ask() has no parameter for the time limit.
    const DocumentTypeHandler::ResultLines::Ptr lines =
        handler.evaluate(true, 1, question.workFeatures(), question.workInput());
    EXPECT_EQ((Lines{hit(abc), "_I(ioc00002):Timeout reached"}),
              Lines(lines->begin(), lines->end()));
}

TEST_F(FileItemHandlerTest, HitAmongTheFullPathsLeavesTheOtherSourcesUnasked) {
    ScriptedSourcesHandler handler;
    // other.txt would not satisfy the question anyway; the entry puts the index in use, so that
    // its absence from the recorded order comes from the hit at rest.
    handler.given["index"] = {other.string()};
    EXPECT_EQ(Lines{hit(abc)}, ask(handler, {{'9', '0', abc.string()}}));
    EXPECT_EQ(Lines{"atrest"}, handler.asked);

    // Without stopping at the first hit, every source is asked.
    ScriptedSourcesHandler all;
    // Feature F set to 0 turns off stopping at the first hit. Nothing is scripted for this
    // handler, so the later sources are asked but add no lines.
    EXPECT_EQ(Lines{hit(abc)}, ask(all, {{'9', '0', abc.string()}}, {{'F', "0"}}));
    EXPECT_EQ((Lines{"atrest", "index", "trace", "live"}), all.asked);
}

// abc.txt is given by three sources and reported three times, once under each tag: candidates are
// not merged across sources when F is 0.
TEST_F(FileItemHandlerTest, SourcesInTheirOrder) {
    ScriptedSourcesHandler handler;
    handler.given["index"] = {abc.string()};
    handler.given["trace"] = {abc.string(), other.string()};
    handler.given["live"] = {abc.string()};
    LogCapture log(Poco::Message::PRIO_TRACE);
    // Terms every file of the directory satisfies.
    Lines lines =
        ask(handler, {{'9', '1', missing.string()}, {'I', '2', dir.path().filename().string()}},
            {{'F', "0"}});
    // Fatal on purpose: the sort below reaches up to begin() + 3, which would run past the end of
    // a shorter list.
    ASSERT_EQ(4u, lines.size()) << ::testing::PrintToString(lines);
    // The order within one source is the dictionary's.
    std::sort(lines.begin() + 1, lines.begin() + 3);
    // Only the two trace lines were sorted, abc.txt before other.txt. The places of the index and
    // live lines still prove the order of the sources.
    EXPECT_EQ((Lines{hit(abc, "index"), hit(abc, "trace"), hit(other, "trace"), hit(abc, "live")}),
              lines);
    EXPECT_EQ((Lines{"atrest", "index", "trace", "live"}), handler.asked);
    // The only full path term is an "is not", which names no file to look for, so the at-rest step
    // is asked but finds nothing.
    EXPECT_FALSE(log.contains("FullPath item(s) found"));
    EXPECT_EQ(1u, log.count("No more indexed files to enumerate"));
    EXPECT_EQ(1u, log.count("No more trace files to enumerate"));
    EXPECT_EQ(1u, log.count("Using live file enumeration"));
}

TEST_F(FileItemHandlerTest, EachIndicatorHasItsOwnCandidates) {
    ScriptedSourcesHandler handler;
    handler.given["trace"] = {other.string()};
    const QuestionSpec question{{{"first000", {{'9', '0', abc.string()}}},
                                 {"second00", {{'0', '0', "other"}}},
                                 {"third000", {{'0', '0', "abc"}}}},
                                {}};
    EXPECT_EQ((Lines{"_H(first000):[atrest] FileItem: " + abc.string(),
                     "_H(second00):[trace] FileItem: " + other.string()}),
              ask(handler, question));
    // The first indicator stops at rest (1 entry), the second at its trace hit (3), and the third
    // runs through the four sources without a hit (4). The abc.txt found for the first is not
    // offered to the third, whose name term it would satisfy.
    EXPECT_EQ((Lines{"atrest", "atrest", "index", "trace", "atrest", "index", "trace", "live"}),
              handler.asked);
}

TEST_F(FileItemHandlerTest, LiveFilesCanBeTurnedOff) {
    ScriptedSourcesHandler handler;
    handler.given["live"] = {abc.string()};
    EXPECT_EQ(Lines{}, ask(handler, {{'0', '0', "abc"}}, {{'V', "0"}}));
    // Checked before the second question, which would append its own sources. Live files are on
    // when feature V is absent, as the other tests show, so only "0" changes anything.
    EXPECT_EQ((Lines{"atrest", "index", "trace"}), handler.asked);
    EXPECT_EQ(Lines{hit(abc, "live")}, ask(handler, {{'0', '0', "abc"}}, {{'V', "1"}}));
}

TEST_F(FileItemHandlerTest, DatabasesThatCannotBeUsed) {
    const std::string index = "Zelvor File Index";
    const std::string trace = "Zelvor Trace";
    const struct {
        std::vector<FeatureSpec> features;
        Lines lines;
        std::vector<std::string> debug;
    } cases[] = {
        {{},
         {},
         {index + " is not available so it will not be used",
          trace + " is not available so it will not be used"}},
        {{{'I', "DU"}, {'T', "IA"}},
         {},
         {index + " will not be used as governed by feature input",
          trace + " is not available so it will not be used"}},
        {{{'I', "IA"}, {'T', "DU"}},
         {},
         {index + " is not available so it will not be used",
          trace + " will not be used as governed by feature input"}},
        {{{'I', "MU"}}, {"_E():Zelvor File Index is not available but is required"}, {}},
        {{{'I', "DU"}, {'T', "MU"}},
         {"_E():Zelvor Trace is not available but is required"},
         {index + " will not be used as governed by feature input"}},
    };
    for (const auto& c : cases) {
        // Made anew for each row, since the counts below expect each message exactly once.
        LogCapture log(Poco::Message::PRIO_DEBUG);
        ScriptedSourcesHandler handler;
        // The "is not" term rules out abc.txt and names no file at rest, so no early hit keeps the
        // databases from being asked.
        EXPECT_EQ(c.lines, ask(handler, {{'0', '0', "abc"}, {'9', '1', abc.string()}}, c.features))
            << c.lines.size();
        for (const std::string& message : c.debug) {
            EXPECT_EQ(1u, log.count(message)) << message;
        }
    }

    // A required database is not asked for when the full paths answer.
    ScriptedSourcesHandler handler;
    EXPECT_EQ(Lines{hit(abc)},
              ask(handler, {{'9', '0', abc.string()}}, {{'I', "MU"}, {'T', "MU"}}));
}

TEST_F(FileItemHandlerTest, HashesWithExpensiveOperationsDisabled) {
    ScriptedSourcesHandler handler;
    const Lines disabled{
        "_I(ioc00001):hash is not available because expensive operations are "
        "disabled"};
    // Path matches and only the hash is left undecided, so the indicator gets the notice instead
    // of a hit. In the next question the size term wants 4 bytes and the file has 3: it is already
    // ruled out, and no notice follows.
    EXPECT_EQ(disabled,
              ask(handler, {{'9', '0', abc.string()}, {'A', '0', kAbcMd5}}, {{'E', "0"}}));
    // A file that fails a cheaper term is not a reason for the message.
    EXPECT_EQ(Lines{},
              ask(handler, {{'9', '0', abc.string()}, {'8', '0', "4"}, {'A', '0', kAbcMd5}},
                  {{'E', "0"}}));
    EXPECT_EQ(Lines{hit(abc)},
              ask(handler, {{'9', '0', abc.string()}, {'A', '0', kAbcMd5}}, {{'E', "1"}}));
}

TEST_F(FileItemHandlerTest, BlacklistOfTheToolsDirectory) {
    // The blacklist is read relative to the installation directory.
    const fs::path tools = dir / "Tools" / "Vantro";
    fs::create_directories(tools);
    // The first line sets the maximum size to 4 bytes, the second is a pattern on the full path.
    // big.txt has 5 bytes and its name does not begin with "o", so only the size excludes it;
    // abc.txt with 3 bytes passes both.
    writeFile(tools / "FileItem-Blacklist.txt", "~4\n" + dir.str() + "/o.*\\.txt\n");
    writeFile(dir / "big.txt", "12345");
    const WorkingDirectoryRestore inInstallation(dir.str());

    const struct {
        fs::path path;
        bool hit;
        // The number of times the file is turned away. An ignored file gives no hit, so the search
        // goes on from the at-rest step to the live source and meets it again: 2. abc.txt hits at
        // rest: 0. missing.txt yields no candidate at rest and is met only live: 1.
        size_t ignored;  // at rest and live
    } cases[] = {
        {abc, true, 0},               // 3 bytes, no pattern
        {other, false, 2},            // the pattern
        {dir / "big.txt", false, 2},  // over the maximum
        {missing, false, 1},          // size unknown: inconclusive (not at rest at all)
    };
    for (const auto& c : cases) {
        ScriptedSourcesHandler handler;
        handler.given["live"] = {c.path.string()};
        LogCapture log(Poco::Message::PRIO_TRACE);
        EXPECT_EQ(c.hit ? Lines{hit(c.path)} : Lines{}, ask(handler, {{'9', '0', c.path.string()}}))
            << c.path;
        EXPECT_EQ(c.ignored,
                  log.count("Ignoring blacklisted (or inconclusively blacklisted) file: " +
                            c.path.string()))
            << c.path;
    }
}
