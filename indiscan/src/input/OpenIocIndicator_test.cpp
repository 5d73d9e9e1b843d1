/*
 * Pins down the text forms of fields and results, the grouping of fields, the rule for which
 * message is kept, and the order in which results come out. It also feeds the severity and text of
 * evaluation exceptions into an indicator, as a path from a failure to a result line. The last
 * test covers the assertions, each in a child process because a failed one ends the program.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <utility>
#include <vector>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Logging.hpp"

using namespace zelvor::indiscan::sensor;

namespace {

// Turns the results into strings in their given order, so comparing two such lists checks order as
// well as content.
std::vector<std::string> lines(const OpenIocIndicator& indicator) {
    std::vector<std::string> out;
    // The named pointer keeps the list alive during the loop; results() returns a new list that
    // nothing else owns.
    const IndicatorResult::List::Ptr results = indicator.results();
    for (const IndicatorResult::Ptr& result : *results) {
        out.push_back(result->resultString());
    }
    return out;
}

OpenIocField::Ptr field(char code, char condition, const std::string& needle) {
    return boost::make_shared<OpenIocField>(code, condition, needle);
}

}  // namespace

TEST(OpenIocField, AccessorsAndForms) {
    const OpenIocField f('n', '2', "abc");
    EXPECT_EQ('n', f.code());
    EXPECT_EQ('2', f.condition());
    EXPECT_EQ("abc", f.needle());
    EXPECT_EQ("<Indicator Field Code: n Condition: 2>", f.toStr());
    EXPECT_EQ("00003n2abc", f.encode());
    EXPECT_EQ("00000a0", OpenIocField('a', '0', "").encode());
    // CR and LF count as two bytes and stay raw in this form, unlike in an IndicatorResult, where
    // they are escaped.
    EXPECT_EQ("00002x3\r\n", OpenIocField('x', '3', "\r\n").encode());
}

// Mixes two codes and adds one field that repeats an earlier one exactly, once through addFields
// and once through addField.
TEST(OpenIocIndicator, FieldsGroupByCodeInOrderAndCountDuplicates) {
    OpenIocIndicator indicator("ab12cd34");
    OpenIocField::List list;
    list.push_back(field('n', '0', "first"));
    list.push_back(field('s', '1', "size"));
    list.push_back(field('n', '2', "second"));
    indicator.addFields(list);
    indicator.addField(field('n', '2', "second"));

    EXPECT_EQ("ab12cd34", indicator.indicatorId());
    EXPECT_EQ("<Indicator: ab12cd34>", indicator.toStr());
    // Four fields but two codes: the repeated "second" counts, and it appears again in the list
    // for 'n'.
    EXPECT_EQ(4, indicator.numFields());
    EXPECT_EQ(2u, indicator.fields().size());
    const OpenIocField::List::Ptr names = indicator.getFieldList('n');
    ASSERT_EQ(3u, names->size());
    EXPECT_EQ("first", (*names)[0]->needle());
    EXPECT_EQ("second", (*names)[1]->needle());
    EXPECT_EQ("second", (*names)[2]->needle());
    EXPECT_EQ(1u, indicator.getFieldList('s')->size());

    EXPECT_TRUE(indicator.getFieldList('z')->empty());
    EXPECT_EQ(2u, indicator.fields().size());  // asking did not add the code
    EXPECT_FALSE(indicator.isMarkedDone());
    indicator.markDone();
    EXPECT_TRUE(indicator.isMarkedDone());
}

// Rows list messages in the order they are added, with the line that must remain. Pairs given in
// both orders show that the more severe message wins whether it comes first or last; rows with
// equal severities show that the first one stays.
TEST(OpenIocIndicator, KeptMessageIsReplacedOnlyByStrictlyMoreSevere) {
    struct Case {
        std::vector<std::pair<_IndicatorMessageSeverity, std::string>> messages;
        std::string held;
    };
    const Case cases[] = {
        {{{SEVERITY_WARNING, "w"}, {SEVERITY_UNSUPPORTED, "u"}}, "_U(ab12cd34):u"},
        {{{SEVERITY_UNSUPPORTED, "u"}, {SEVERITY_WARNING, "w"}}, "_U(ab12cd34):u"},
        {{{SEVERITY_ERROR, "first"}, {SEVERITY_ERROR, "second"}}, "_E(ab12cd34):first"},
        {{{SEVERITY_INFO, "i"}, {SEVERITY_WARNING, "w"}, {SEVERITY_ERROR, "e"}}, "_E(ab12cd34):e"},
        {{{SEVERITY_ERROR, "e"}, {SEVERITY_INFO, "i"}, {SEVERITY_WARNING, "w"}}, "_E(ab12cd34):e"},
        {{{SEVERITY_INFO, "a"}, {SEVERITY_INFO, "b"}}, "_I(ab12cd34):a"},
    };
    for (const Case& c : cases) {
        // Both ways in: by severity and text, and as a ready result.
        OpenIocIndicator bySeverity("ab12cd34");
        OpenIocIndicator byResult("ab12cd34");
        for (const auto& m : c.messages) {
            bySeverity.addMessageResult(m.first, m.second);
            byResult.addMessageResult(boost::make_shared<IndicatorResult>(
                RESULT_TYPE_INFO, "ab12cd34", m.second, m.first));
        }
        // Both indicators must agree, since the two addMessageResult overloads share one rule. A
        // count of 1 shows that a replaced message is dropped and not collected.
        for (const OpenIocIndicator* indicator : {&bySeverity, &byResult}) {
            ASSERT_TRUE(indicator->hasMessage());
            EXPECT_EQ(c.held, indicator->message()->resultString());
            EXPECT_EQ(1u, indicator->numResults());
            EXPECT_FALSE(indicator->hasHit());
        }
    }
}

// The message is added between two hits yet comes out first, so the order depends on the kind of
// result; the hits keep the order in which they were added.
TEST(OpenIocIndicator, ResultsPutMessageFirstThenHitsInOrder) {
    OpenIocIndicator indicator("ab12cd34");
    EXPECT_TRUE(indicator.results()->empty());
    EXPECT_EQ(0u, indicator.numResults());
    EXPECT_FALSE(indicator.hasMessage());

    indicator.addHitResult("/tmp/a.sh");
    indicator.addMessageResult(SEVERITY_WARNING, "careful");
    indicator.addHitResult("/tmp/b.sh");
    EXPECT_TRUE(indicator.hasHit());
    EXPECT_EQ(3u, indicator.numResults());
    const std::vector<std::string> expected = {"_W(ab12cd34):careful", "_H(ab12cd34):/tmp/a.sh",
                                               "_H(ab12cd34):/tmp/b.sh"};
    EXPECT_EQ(expected, lines(indicator));
    EXPECT_EQ(expected, lines(indicator));  // reading does not change the indicator
    // Index 1 is the first hit, after the message; addHitResult gives hits the severity
    // SEVERITY_INFO.
    EXPECT_EQ(SEVERITY_INFO, (*indicator.results())[1]->severity());
    EXPECT_EQ(RESULT_TYPE_HIT, (*indicator.results())[1]->type());
}

// Compares the complete output line for each prefix and for the escaping of both id and text. The
// NUL row passes a length of 5 to std::string, because a plain literal would already end at the
// NUL and leave nothing to cut.
TEST(IndicatorResult, LineForms) {
    struct Case {
        ResultType_ type;
        _IndicatorMessageSeverity severity;
        std::string id;
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {RESULT_TYPE_HIT, SEVERITY_INFO, "ab12cd34", "/tmp/a.sh", "_H(ab12cd34):/tmp/a.sh"},
        {RESULT_TYPE_INFO, SEVERITY_UNSUPPORTED, "ab12cd34", "t", "_U(ab12cd34):t"},
        {RESULT_TYPE_INFO, SEVERITY_ERROR, "ab12cd34", "t", "_E(ab12cd34):t"},
        {RESULT_TYPE_INFO, SEVERITY_WARNING, "ab12cd34", "t", "_W(ab12cd34):t"},
        {RESULT_TYPE_INFO, SEVERITY_INFO, "ab12cd34", "t", "_I(ab12cd34):t"},
        {RESULT_TYPE_HIT, SEVERITY_INFO, "ab12cd34", "", "_H(ab12cd34):"},
        // Escaping: line breaks written out, text cut at a NUL, "%" kept.
        {RESULT_TYPE_HIT, SEVERITY_INFO, "ab12cd34", "x\r\ny", "_H(ab12cd34):x%0D%0Ay"},
        {RESULT_TYPE_HIT, SEVERITY_INFO, "ab12cd34", std::string("ab\0cd", 5), "_H(ab12cd34):ab"},
        {RESULT_TYPE_HIT, SEVERITY_INFO, "ab12cd34", "100%0A", "_H(ab12cd34):100%0A"},
        // Neither an id nor a message can start a line of its own.
        {RESULT_TYPE_HIT, SEVERITY_INFO, "a\n_H(b):", "x", "_H(a%0A_H(b):):x"},
        {RESULT_TYPE_INFO, SEVERITY_ERROR, "ab\rcd\n34", "bad\n_H(ab12cd34):forged",
         "_E(ab%0Dcd%0A34):bad%0A_H(ab12cd34):forged"},
    };
    for (const Case& c : cases) {
        const IndicatorResult result(c.type, c.id, c.text, c.severity);
        EXPECT_EQ(c.line, result.resultString());
        // Type and severity must come back unchanged; escaping concerns the id and the text alone.
        EXPECT_EQ(c.type, result.type());
        EXPECT_EQ(c.severity, result.severity());
    }
    EXPECT_EQ("a%0Db%0Ac", IndicatorResult::formatResult("a\rb\nc"));
}

// The first half checks the text, severity and terminal flag of the exception types; the second
// half passes them to indicators through severity() and what().
TEST(EvaluationExceptions, CarryTheirSeverityAndBecomeMessages) {
    const EvaluationTimeoutException timeout;
    EXPECT_STREQ("Timeout reached", timeout.what());
    EXPECT_TRUE(timeout.isTerminal());
    EXPECT_EQ(SEVERITY_INFO, timeout.severity());

    const CannotEvaluateBecause cannot("no database");
    EXPECT_STREQ("Cannot evaluate because no database", cannot.what());
    EXPECT_TRUE(cannot.isTerminal());
    EXPECT_EQ(SEVERITY_WARNING, cannot.severity());

    const FatalEvaluationException fatal("broken");
    EXPECT_STREQ("broken", fatal.what());
    EXPECT_TRUE(fatal.isTerminal());
    EXPECT_EQ(SEVERITY_ERROR, fatal.severity());

    // Here the terminal flag is chosen by the caller, so an evaluation exception need not be
    // terminal.
    const EvaluationException plain(false, SEVERITY_WARNING, "soft");
    EXPECT_FALSE(plain.isTerminal());

    const IndicatorItemNotYetImplemented notYet("FileItem/PEInfo");
    EXPECT_STREQ("Indicator Item Not Yet Implemented: FileItem/PEInfo", notYet.what());
    // Going through the common base makes the cast a run-time check. The null result shows that a
    // handler for EvaluationException would not catch this type.
    const zelvor::common::Exception& base = notYet;
    EXPECT_EQ(nullptr, dynamic_cast<const EvaluationException*>(&base));

    OpenIocIndicator timedOut("ab12cd34");
    timedOut.addMessageResult(timeout.severity(), timeout.what());
    EXPECT_EQ("_I(ab12cd34):Timeout reached", timedOut.message()->resultString());

    OpenIocIndicator noDatabase("ab12cd34");
    noDatabase.addMessageResult(cannot.severity(), cannot.what());
    EXPECT_EQ("_W(ab12cd34):Cannot evaluate because no database",
              noDatabase.message()->resultString());

    OpenIocIndicator alreadyError("ab12cd34");
    // The warning that follows is less severe than this error, so the error must still be held
    // afterwards.
    alreadyError.addMessageResult(SEVERITY_ERROR, "earlier");
    alreadyError.addMessageResult(cannot.severity(), cannot.what());
    EXPECT_EQ("_E(ab12cd34):earlier", alreadyError.message()->resultString());
}

// Internal invariants end the program through the assertion handler; with
// console logging on, its "Assertion hit" line names the broken rule.
TEST(OpenIocIndicatorDeathTest, InvariantsStopTheProgram) {
    // Called inside each death-test statement, so logging is switched on in the child process,
    // whose stderr is matched, and not in the parent.
    const auto logged = []() {
        zelvor::common::setup_stderr_logging(zelvor::common::LOGGING_ERROR);
    };
    // A new indicator has no message, so asking for one without hasMessage breaks the
    // precondition.
    EXPECT_EXIT(
        {
            logged();
            OpenIocIndicator("ab12cd34").message();
        },
        ::testing::ExitedWithCode(1), "Call hasMessage before message to check for null");
    // A hit handed to the message overload must be stopped by the type check before it can be
    // kept.
    EXPECT_EXIT(
        {
            logged();
            OpenIocIndicator("ab12cd34")
                .addMessageResult(boost::make_shared<IndicatorResult>(RESULT_TYPE_HIT, "ab12cd34",
                                                                      "x", SEVERITY_INFO));
        },
        ::testing::ExitedWithCode(1), "result->type\\(\\) == RESULT_TYPE_INFO");
    // 7 matches none of the handled severities. The type has to be RESULT_TYPE_INFO, as a hit
    // returns its line without looking at the severity.
    EXPECT_EXIT(
        {
            logged();
            IndicatorResult(RESULT_TYPE_INFO, "ab12cd34", "x",
                            static_cast<_IndicatorMessageSeverity>(7))
                .resultString();
        },
        ::testing::ExitedWithCode(1), "Severity not implemented");
    // An unhandled type reaches the outer default, whatever the severity.
    EXPECT_EXIT(
        {
            logged();
            IndicatorResult(static_cast<ResultType_>(2), "ab12cd34", "x", SEVERITY_INFO)
                .resultString();
        },
        ::testing::ExitedWithCode(1), "unreachable");
}
