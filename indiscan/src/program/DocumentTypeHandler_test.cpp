/*
 * Pins down how a question becomes result lines, from the work hash through parsing, evaluation
 * and outcome handling to the results cache. Two small handlers replace the type-specific part:
 * one ends its evaluation as the test dictates, the other records the context it receives and runs
 * a body supplied by the test. Questions are built as specifications and encoded into feature and
 * input texts, so the tests go through the same parsing entry point as real input. Tests that
 * touch the cache run inside a temporary installation tree.
 */
#include "program/DocumentTypeHandler.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "InstallationTree.hpp"
#include "LogCapture.hpp"
#include "ManualClock.hpp"
#include "input/OpenIocInputParser.hpp"
#include "QuestionEncoder.hpp"
#include "TempDir.hpp"
#include "WorkingDirectoryRestore.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::common::Exception;
using zelvor::common::WorkingDirectoryRestore;
using zelvor::testing::InstallationTree;
using zelvor::testing::LogCapture;
using zelvor::testing::ManualClock;
using zelvor::testing::QuestionSpec;
using zelvor::testing::readFile;
using zelvor::testing::workInputFromRecords;

namespace {

typedef std::vector<std::string> Lines;

// Copies the results into a vector so that they can be compared with a literal list. The pointer
// must not be null.
Lines linesOf(const DocumentTypeHandler::ResultLines::Ptr& lines) {
    return Lines(lines->begin(), lines->end());
}

// Appends one line, then ends as the test says.
class ScriptedHandler : public DocumentTypeHandler {
public:
    explicit ScriptedHandler(std::function<void()> ending)
        : DocumentTypeHandler("Scripted"), _ending(ending) {}

protected:
    // Ignores the question. The line is added before the ending runs, so a throwing ending shows
    // whether the caller keeps or drops what was already gathered.
    void evaluate_internal(bool, unsigned int, const std::string&, const std::string&,
                           ResultLines::Ptr& results) override {
        results->push_back("_I(aaaaaaaa):gathered before");
        _ending();
    }

private:
    std::function<void()> _ending;
};

// The type-specific evaluation is whatever the test gives it.
class RecordingHandler : public OpenIocHandler {
public:
    typedef std::function<void(const EvaluationContext::Ptr&, const OpenIocIndicator::List::Ptr&)>
        Body;

    explicit RecordingHandler(
        const zelvor::common::Clock::Ptr& clock = zelvor::common::Clock::system())
        : OpenIocHandler("FileItem", clock) {}

    using OpenIocHandler::evaluate;
    // The using-declaration above keeps the four-argument evaluate of the base callable, which
    // this overload would otherwise hide. That call arrives here only after the question has been
    // parsed and no cache entry has answered it, so calls tells whether an evaluation really took
    // place.
    void evaluate(const EvaluationContext::Ptr& context,
                  const OpenIocIndicator::List::Ptr& indicators) override {
        ++calls;
        // Held beyond the call so that a test can inspect the context after evaluate has returned.
        lastContext = context;
        // Calling an empty std::function throws, which would turn a test that needs no body into
        // an error result.
        if (body) {
            body(context, indicators);
        }
    }

    Body body;
    int calls = 0;
    EvaluationContext::Ptr lastContext;
};

// The third indicator has an empty list, so the shared question also covers an indicator with
// nothing in it.
const QuestionSpec kThreeIndicators{
    {{"aaaaaaaa", {{'n', '2', "a"}}}, {"bbbbbbbb", {{'n', '2', "b"}}}, {"cccccccc", {}}}, {}};

// Works on a copy, leaving the shared question as it was. The added feature becomes part of
// workFeatures and therefore also changes the work hash.
QuestionSpec withCacheId(QuestionSpec question, const std::string& cacheId) {
    question.features.push_back({'C', cacheId});
    return question;
}

// The list must hold at least one indicator, as the index is not checked.
void hitFirst(const std::string& text, const OpenIocIndicator::List::Ptr& indicators) {
    (*indicators)[0]->addHitResult(text);
}

// Tests that read or write the results cache run inside an installation tree.
class OpenIocHandlerInTree : public ::testing::Test {
protected:
    OpenIocHandlerInTree() : _inTree(tree.root().string()) {}

    // Declared before _inTree: the tree has to exist before its root is used, and members are
    // destroyed in reverse order, so the working directory is restored before the tree goes.
    InstallationTree tree;

private:
    WorkingDirectoryRestore _inTree;
};

}  // namespace

TEST(PoorMansHash, Values) {
    // A null text hashes like an empty one.
    EXPECT_EQ(0u, poorMansHash(nullptr));
    EXPECT_EQ(0u, poorMansHash(""));
    // Each step multiplies by 31 and adds the byte: 97, then 97 * 31 + 98 = 3105, then 3105 * 31 +
    // 99 = 96354.
    EXPECT_EQ(96354u, poorMansHash("abc"));
    // Bytes count as unsigned values.
    EXPECT_EQ(255u, poorMansHash("\xff"));
    // 255 * 31 + 128 = 8033; with signed bytes both terms would be negative.
    EXPECT_EQ((255u * 31u + 128u), poorMansHash("\xff\x80"));
    // Stays below the modulus however long the text.
    EXPECT_LT(poorMansHash(std::string(100000, '\xff').c_str()), 9999999u);
}

TEST(WorkHash, NamesTypeVersionFeaturesAndInput) {
    const std::string features = "F0010H0022dC004run1L008D%3Afitest";
    const std::string input =
        "aW9jMDAwMDEwMjAwMDA3MDBldmlsLnNoMDAwMzJBMGQ0MWQ4Y2Q5OGYwMGIyMDRlOTgwMDk5OGVjZjg0MjdlaW9j"
        "MDAwMDIwMTAwMDA0MDJNaW1p";
    // Computed here from its definition: the hash, modulo 9999999 at each step,
    // of the type, the version, the features and the input, in that order.
    const auto expected = [](const std::string& work) {
        unsigned long long h = 0;
        // Read as unsigned char because plain char may be signed, which would give other values
        // for bytes above 127.
        for (const unsigned char c : work) {
            h = (h * 31 + c) % 9999999;
        }
        return std::to_string(h);
    };
    const NotYetImplementedOpenIocHandler fileItem("FileItem");
    // The literal pins the value itself, while the comparisons with expected show which parts go
    // into it.
    EXPECT_EQ("550532", fileItem.generateWorkHash(features, input));
    EXPECT_EQ(expected("FileItem2.5.2.36" + features + input),
              fileItem.generateWorkHash(features, input));
    // The same features and input under another type name hash from a different text, so types do
    // not share a hash by construction.
    EXPECT_EQ(expected("ProcessItem2.5.2.36" + features + input),
              NotYetImplementedOpenIocHandler("ProcessItem").generateWorkHash(features, input));
    // Features come before the input.
    EXPECT_EQ(expected("FileItem2.5.2.36ab"), fileItem.generateWorkHash("a", "b"));
    // Swapping the two changes the last steps from 97 * 31 + 98 = 3105 to 98 * 31 + 97 = 3135, so
    // a wrong order cannot go unnoticed.
    EXPECT_EQ(expected("FileItem2.5.2.36ba"), fileItem.generateWorkHash("b", "a"));
    // An empty input adds nothing; the hashed text simply ends with the features.
    EXPECT_EQ(expected("FileItem2.5.2.36F0010H0022dC004run1L008D%3Afitest"),
              fileItem.generateWorkHash(features, ""));
}

TEST(HandlerOutcomes, EachOutcomeBecomesItsLine) {
    const std::string before = "_I(aaaaaaaa):gathered before";
    // The background and not-implemented exceptions are outcomes: their text follows the lines
    // already gathered. Other exceptions derived from std::exception replace those lines with a
    // single "_E():" line.
    const struct {
        const char* name;
        std::function<void()> ending;
        Lines expected;
    } cases[] = {
        {"normal return", [] {}, {before}},
        {"submitted", [] { throw BackgroundTaskSubmitted(); }, {before, "_P():Submitted new job"}},
        {"waiting",
         [] { throw BackgroundTaskWaiting(); },
         {before, "_P():Waiting for job to execute"}},
        // The stored output is printed as it is, line ends and all.
        {"stored result",
         [] { throw BackgroundResult("_H(x):one\n_H(y):two\n"); },
         {before, "_H(x):one\n_H(y):two\n"}},
        {"not implemented",
         [] { throw DocumentTypeNotYetImplemented("Odd\nType"); },
         {before, "_U():Document Type Odd%0AType not implemented on this platform"}},
        // Errors drop what was gathered and stay one line.
        {"own error",
         [] { throw Exception("Background Task Error: out\r\nmore"); },
         {"_E():Background Task Error: out%0D%0Amore"}},
        {"library error", [] { throw std::runtime_error("disk"); }, {"_E():disk"}},
    };
    for (const auto& c : cases) {
        ScriptedHandler handler(c.ending);
        EXPECT_EQ(c.expected, linesOf(handler.evaluate(false, 0, "", ""))) << c.name;
    }
}

TEST(HandlerOutcomes, ErrorIsLoggedAndForeignThrowsPassThrough) {
    {
        // The inner scope ends the capture before the second half of the test.
        LogCapture log;
        ScriptedHandler handler([] { throw std::runtime_error("disk"); });
        handler.evaluate(false, 0, "", "");
        EXPECT_TRUE(
            log.contains("Caught evaluation error: disk   Returning general error to sensor"));
    }
    // An int is not a std::exception, so no error line is made from it and it reaches the caller
    // unchanged.
    ScriptedHandler handler([] { throw 7; });
    EXPECT_THROW(handler.evaluate(false, 0, "", ""), int);
}

TEST(HandlerOutcomes, ExceptionTexts) {
    EXPECT_STREQ("Document Type PortItem not implemented on this platform",
                 DocumentTypeNotYetImplemented("PortItem").what());
    // The stored output travels in result(), while what() stays empty, so code that handles this
    // exception has to read the former.
    const BackgroundResult result("stored");
    EXPECT_STREQ("", result.what());
    EXPECT_EQ("stored", result.result());
    EXPECT_STREQ("", BackgroundTaskWaiting().what());
    EXPECT_STREQ("", BackgroundTaskSubmitted().what());
}

TEST(OpenIocHandler, ResultsInInputOrderMessageFirst) {
    RecordingHandler handler;
    handler.body = [](const EvaluationContext::Ptr&, const OpenIocIndicator::List::Ptr& list) {
        (*list)[0]->addHitResult("one");
        (*list)[0]->addHitResult("two\nlines");
        (*list)[1]->addHitResult("three");
        (*list)[1]->addMessageResult(SEVERITY_WARNING, "careful");
    };
    // The warning on the second indicator was added after its hit and still comes first. The third
    // indicator received nothing and so contributes no line.
    const Lines lines = linesOf(
        handler.evaluate(false, 0, kThreeIndicators.workFeatures(), kThreeIndicators.workInput()));
    EXPECT_EQ((Lines{"_H(aaaaaaaa):one", "_H(aaaaaaaa):two%0Alines", "_W(bbbbbbbb):careful",
                     "_H(bbbbbbbb):three"}),
              lines);
}

TEST(OpenIocHandler, ContextCarriesTheQuestion) {
    RecordingHandler handler;
    // The F feature with value "1" is what the stop-on-first-hit check below relies on.
    const QuestionSpec question{kThreeIndicators.indicators, {{'F', "1"}}};
    handler.evaluate(true, 0, question.workFeatures(), question.workInput());
    // Fatal on failure, since without an evaluation lastContext would be null and the next lines
    // would dereference it.
    ASSERT_EQ(1, handler.calls);
    const EvaluationContext::Ptr context = handler.lastContext;
    EXPECT_TRUE(context->isBackground());
    EXPECT_EQ(question.workFeatures(), context->originalFeaturesStr());
    EXPECT_EQ(question.workInput(), context->originalInputStr());
    EXPECT_EQ(handler.generateWorkHash(question.workFeatures(), question.workInput()),
              context->workHash());
    // Presence is asserted before the value is read, because the option may be absent.
    ASSERT_TRUE(context->stopOnFirstHit());
    EXPECT_TRUE(context->stopOnFirstHit()->value());
}

TEST(OpenIocHandler, TimeLimitSetsTheEndTime) {
    // The test and the handler share this clock, so time moves only when the test advances it.
    const boost::shared_ptr<ManualClock> clock = boost::make_shared<ManualClock>(1000000);
    RecordingHandler handler(clock);

    // A limit of 0 means no end time, so even a large advance does not reach one.
    handler.evaluate(false, 0, "", kThreeIndicators.workInput());
    clock->advance(100000);
    EXPECT_FALSE(handler.lastContext->isEndTime());

    // With a limit of 5, an advance of 4 is still inside and one more reaches the end, so the
    // boundary itself counts as ended.
    handler.evaluate(false, 5, "", kThreeIndicators.workInput());
    EXPECT_EQ(clock->now(), handler.lastContext->startTime());
    clock->advance(4);
    EXPECT_FALSE(handler.lastContext->isEndTime());
    clock->advance(1);
    EXPECT_TRUE(handler.lastContext->isEndTime());
}

TEST(OpenIocHandler, InputErrorIsTheOnlyLine) {
    const std::string badInput = workInputFromRecords("aaaaaaaa01");
    // Taken from the parser directly, so the exact comparison at the end does not depend on a copy
    // of its wording.
    std::string parserError;
    try {
        io::OpenIocInputParser parser(
            boost::make_shared<EvaluationContext>(false, "", badInput, "1"));
    } catch (const std::exception& e) {
        parserError = e.what();
    }
    // Stays empty if the parser accepted the input, which would make the later comparison
    // meaningless.
    ASSERT_FALSE(parserError.empty());

    // A malformed indicator text and a malformed feature text.
    const std::pair<std::string, std::string> questions[] = {
        {"", badInput}, {"F0021", kThreeIndicators.workInput()}};
    for (const auto& question : questions) {
        RecordingHandler handler;
        const Lines lines = linesOf(handler.evaluate(false, 0, question.first, question.second));
        ASSERT_EQ(1u, lines.size()) << question.first;
        // Position 0 means the line starts with the error prefix. Together with calls being 0 it
        // shows that a bad question stops before the evaluation.
        EXPECT_EQ(0u, lines[0].find("_E():")) << lines[0];
        EXPECT_EQ(0, handler.calls);
    }
    RecordingHandler handler;
    EXPECT_EQ(Lines{"_E():" + IndicatorResult::formatResult(parserError)},
              linesOf(handler.evaluate(false, 0, "", badInput)));
}

TEST(OpenIocHandler, AddMessageResultKeepsTheMostSevere) {
    const OpenIocIndicator::List::Ptr list = boost::make_shared<OpenIocIndicator::List>();
    list->push_back(boost::make_shared<OpenIocIndicator>("aaaaaaaa"));
    list->push_back(boost::make_shared<OpenIocIndicator>("bbbbbbbb"));
    (*list)[1]->addMessageResult(SEVERITY_ERROR, "broken");
    // Offered to the whole list: the first indicator has no message and takes the warning, the
    // second already holds an error and keeps it.
    OpenIocHandler::addMessageResult(list, SEVERITY_WARNING, "slow");
    EXPECT_EQ("_W(aaaaaaaa):slow", (*list)[0]->message()->resultString());
    EXPECT_EQ("_E(bbbbbbbb):broken", (*list)[1]->message()->resultString());
}

TEST_F(OpenIocHandlerInTree, CacheStoresAndAnswers) {
    const QuestionSpec question = withCacheId(kThreeIndicators, "run1");
    RecordingHandler first;
    first.body = [](const EvaluationContext::Ptr&, const OpenIocIndicator::List::Ptr& list) {
        hitFirst("first answer", list);
    };
    EXPECT_EQ(Lines{"_H(aaaaaaaa):first answer"},
              linesOf(first.evaluate(false, 0, question.workFeatures(), question.workInput())));
    // An entry is named by the cache id followed directly by the work hash.
    const fs::path entry = tree.cache() / ("run1" + first.generateWorkHash(question.workFeatures(),
                                                                           question.workInput()));
    // The digest line comes first, then the result lines, each with a line end. The hash has at
    // most 9999999 values, so the file name alone cannot tell all questions apart.
    EXPECT_EQ("digest:" + first.generateWorkDigest(question.workFeatures(), question.workInput()) +
                  "\n_H(aaaaaaaa):first answer\n",
              readFile(entry));

    // Answered from the entry even though the evaluation would now differ.
    RecordingHandler second;
    // A different answer on purpose: had this body run, its text would show in the result.
    second.body = [](const EvaluationContext::Ptr&, const OpenIocIndicator::List::Ptr& list) {
        hitFirst("second answer", list);
    };
    EXPECT_EQ(Lines{"_H(aaaaaaaa):first answer"},
              linesOf(second.evaluate(false, 0, question.workFeatures(), question.workInput())));
    EXPECT_EQ(0, second.calls);
}

TEST_F(OpenIocHandlerInTree, UnreadableEntryIsEvaluated) {
    const QuestionSpec question = withCacheId(kThreeIndicators, "run1");
    // Created before the entry, because the name of the entry needs its work hash.
    RecordingHandler handler;
    handler.body = [](const EvaluationContext::Ptr&, const OpenIocIndicator::List::Ptr& list) {
        hitFirst("evaluated", list);
    };
    // Something that exists under the key but is no readable entry.
    fs::create_directory(tree.cache() / ("run1" + handler.generateWorkHash(question.workFeatures(),
                                                                           question.workInput())));
    // A failed cache read costs only the shortcut: the question is evaluated normally and no error
    // line appears.
    EXPECT_EQ(Lines{"_H(aaaaaaaa):evaluated"},
              linesOf(handler.evaluate(false, 0, question.workFeatures(), question.workInput())));
    EXPECT_EQ(1, handler.calls);
}

TEST_F(OpenIocHandlerInTree, OutcomesAndQuestionsWithoutCacheIdStoreNothing) {
    RecordingHandler submitting;
    // This question does carry a cache id, so only the outcome keeps it from being stored. A
    // stored "Submitted" line would be given to later runs of the same question in place of an
    // evaluation.
    submitting.body = [](const EvaluationContext::Ptr&, const OpenIocIndicator::List::Ptr&) {
        throw BackgroundTaskSubmitted();
    };
    const QuestionSpec cached = withCacheId(kThreeIndicators, "run1");
    EXPECT_EQ(Lines{"_P():Submitted new job"},
              linesOf(submitting.evaluate(false, 0, cached.workFeatures(), cached.workInput())));

    RecordingHandler plain;
    plain.body = [](const EvaluationContext::Ptr&, const OpenIocIndicator::List::Ptr& list) {
        hitFirst("x", list);
    };
    plain.evaluate(false, 0, kThreeIndicators.workFeatures(), kThreeIndicators.workInput());
    // One check covers both runs, as they share the tree. The cache directory has to exist, since
    // is_empty throws for a missing path.
    EXPECT_TRUE(fs::is_empty(tree.cache()));
}

TEST(NotYetImplemented, OpenIocStandInParsesFirst) {
    NotYetImplementedOpenIocHandler portItem("PortItem");
    EXPECT_EQ(Lines{"_U():Document Type PortItem not implemented on this platform"},
              linesOf(portItem.evaluate(false, 0, "", kThreeIndicators.workInput())));
    // Malformed input gives an error rather than the not-implemented line, which proves that
    // parsing comes first.
    const Lines bad = linesOf(portItem.evaluate(false, 0, "", "%%%"));
    ASSERT_EQ(1u, bad.size());
    EXPECT_EQ(0u, bad[0].find("_E():")) << bad[0];
}

TEST(NotYetImplemented, OtherStandInAnswersAtOnce) {
    NotYetImplementedHandler yara("Yara");
    EXPECT_EQ(Lines{"_U():Document Type Yara not implemented on this platform"},
              linesOf(yara.evaluate(true, 10, "%%%", "not an indicator list")));
}
