// The shared process model: term order with what each step fetches, handle
// terms met by one handle, unknown codes, hit texts.
#include "items/process/ProcessItem.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <map>
#include <string>
#include <vector>

#include <indiscan/EvaluationExceptions.hpp>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::testing::errorOf;
using zelvor::testing::FieldSpec;
using zelvor::testing::makeContext;
using zelvor::testing::makeIndicator;

namespace {

// A process whose lazily fetched properties count their fetches.
class CountedProcess : public ProcessItem {
public:
    // The callback handed to the base captures this before fetches is constructed. That works only
    // because it runs when Handles is first asked for, not during construction.
    explicit CountedProcess(const ProcessHandleDocumentType::List::Ptr& handles =
                                ProcessHandleDocumentType::List::Ptr())
        : ProcessItem("live", 4242, "sleep", 1, [this, handles]() {
              ++fetches["Handles"];
              // A null list pointer stands for a process whose handles could not be listed, which
              // differs from an empty list.
              if (handles) {
                  *Handles = handles;
              } else {
                  Handles->setNull();
              }
              return true;
          }) {
        // Each fetch counts itself, sets its property and returns true, so a second run for the
        // same property would show up as a count of 2.
        bindFetch("Path", [this]() {
            ++fetches["Path"];
            *Path = "/usr/bin/sleep";
            return true;
        });
        // The value starts with a space, and the terms in holding() and failing() depend on it: "
        // 1000" is equal, "1000" is not.
        bindFetch("Arguments", [this]() {
            ++fetches["Arguments"];
            *Arguments = " 1000";
            return true;
        });
        bindFetch("KernelTime", [this]() {
            ++fetches["KernelTime"];
            *KernelTime = 10;
            return true;
        });
        bindFetch("UserTime", [this]() {
            ++fetches["UserTime"];
            *UserTime = 5000000000ULL;  // beyond 32 bits
            return true;
        });
    }

    // Keyed by property name. Reading a name that was never fetched yields 0, so tests can compare
    // counts without looking the key up first.
    std::map<std::string, int> fetches;
};

// Builds the list in the order given, each pair being a handle's type and then its name.
ProcessHandleDocumentType::List::Ptr handles(
    const std::vector<std::pair<std::string, std::string>>& typeAndName) {
    const ProcessHandleDocumentType::List::Ptr list =
        boost::make_shared<ProcessHandleDocumentType::List>();
    for (const auto& h : typeAndName) {
        list->push_back(boost::make_shared<ProcessHandleDocumentType>(h.first, h.second));
    }
    return list;
}

// A term that holds for CountedProcess, and one that does not, per code.
FieldSpec holding(char code) {
    // A FieldSpec is code, condition and needle. The conditions used are '0' is, '1' is not, '2'
    // contains and '3' does not contain. "SLEEP" holds for the name "sleep" because text is
    // compared without regard to case.
    switch (code) {
        case '1':
            return {'1', '0', "4242"};
        case '6':
            return {'6', '0', "1"};
        case '3':
            return {'3', '0', "SLEEP"};
        case '4':
            return {'4', '2', "bin/sl"};
        case '5':
            return {'5', '0', " 1000"};
        case '7':
            return {'7', '0', "10"};
        case '8':
            // Holds because 5000000000 is not 7.
            return {'8', '1', "7"};
        default:
            // Reached for the handle code 'A'; it needs a handle whose name contains "/tmp/x", so
            // callers must supply one.
            return {'A', '2', "/tmp/x"};
    }
}
// Each needle is a near miss where possible: the right id with a negated condition, the arguments
// without their leading space, or a user time that is one too large.
FieldSpec failing(char code) {
    switch (code) {
        case '1':
            return {'1', '1', "4242"};
        case '6':
            return {'6', '0', "2"};
        case '3':
            return {'3', '2', "awk"};
        case '4':
            return {'4', '3', "sleep"};
        case '5':
            return {'5', '0', "1000"};
        case '7':
            return {'7', '0', "11"};
        case '8':
            // One more than the process's 5000000000, so both the needle and the property must
            // keep more than 32 bits.
            return {'8', '0', "5000000001"};
        default:
            // Asking for 'A' returns a term on the other handle code, '2'. It fails because no
            // handle in these tests has the type CHR.
            return {'2', '0', "CHR"};
    }
}

// The properties that CountedProcess fetches lazily. PID, ParentPID and Name are given to the
// constructor and have no counter. The spelling must equal both the keys of fetches and the
// property names in the step table.
const char* const kFetched[] = {"Path", "Arguments", "KernelTime", "UserTime", "Handles"};

}  // namespace

// The model fixes the order its terms are taken in: PID, ParentPID, Name,
// Path, Arguments, KernelTime, UserTime, then the handle terms. With every
// earlier code's term holding, a false term ends the evaluation before any
// later code's term is taken (each of those would raise), whatever order
// the indicator lists them in.
TEST(ProcessItem, TermsAreTakenInTheModelsOrder) {
    const std::string order = "16345782";  // '2': a handle's type, with its name
    // One round per position that can fail, plus a last one (stop equal to 8) in which every term
    // holds and a hit is due.
    for (size_t stop = 0; stop <= order.size(); ++stop) {
        std::vector<FieldSpec> fields;
        // Adds the terms from last to first, the reverse of the model's order, so an evaluation
        // that followed the indicator's order would meet a raising term first.
        for (size_t i = order.size(); i-- > 0;) {
            const char code = order[i] == '2' ? 'A' : order[i];
            // No condition '9' is supported, so taking this term would raise. With stop at 2, for
            // instance, '1' and '6' hold, '3' fails, and the terms for '4', '5', '7', '8' and '2'
            // must stay untouched.
            const FieldSpec raising{order[i], '9', "x"};
            fields.push_back(i < stop ? holding(code) : i == stop ? failing(code) : raising);
        }
        CountedProcess process(handles({{"REG", "/tmp/x"}}));
        OpenIocIndicator::Ptr indicator = makeIndicator({"ioc00001", fields});
        const std::string error = errorOf([&] { process.evaluate(makeContext(), indicator); });
        EXPECT_EQ("no error", error) << stop;
        EXPECT_EQ(stop == order.size(), indicator->hasHit()) << stop;
        EXPECT_FALSE(indicator->hasMessage()) << stop;
    }
    // The seven plain properties and Handles.
    EXPECT_EQ(8, CountedProcess().numProperties());
}

// For each step: the terms of every earlier step hold and its own fails. No
// hit, and only the properties of that step and earlier ones were fetched.
TEST(ProcessItem, AFalseTermStopsBeforeLaterFetches) {
    // Reads the model's own table, so a step added there is exercised here too; holding() and
    // failing() then need a case for its first code.
    const std::vector<ItemStep<ProcessItem>>& steps = ProcessItem::steps().steps();
    // The extra round at steps.size() has no failing step and must produce a hit.
    for (size_t failingStep = 0; failingStep <= steps.size(); ++failingStep) {
        std::vector<FieldSpec> fields;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (i < failingStep) {
                fields.push_back(holding(steps[i].codes[0]));
                // The type term joins the name term so that both handle codes are tested together.
                // The handle ("REG", "/tmp/x") meets both.
                if (steps[i].codes[0] == 'A') {
                    fields.push_back({'2', '0', "reg"});
                }
            } else if (i == failingStep) {
                fields.push_back(failing(steps[i].codes[0]));
            }
        }
        CountedProcess process(handles({{"REG", "/tmp/x"}, {"DIR", "/tmp"}}));
        OpenIocIndicator::Ptr indicator = makeIndicator({"ioc00001", fields});
        process.evaluate(makeContext(), indicator);
        const std::string label = failingStep < steps.size() ? steps[failingStep].property : "none";
        EXPECT_EQ(failingStep == steps.size(), indicator->hasHit()) << label;
        EXPECT_FALSE(indicator->hasMessage()) << label;
        for (size_t i = 0; i < steps.size(); ++i) {
            const std::string property = steps[i].property;
            // Steps whose property is not fetched lazily have no count to check.
            if (std::find(std::begin(kFetched), std::end(kFetched), property) !=
                std::end(kFetched)) {
                // The failing step's own property counts as fetched, since its value is needed to
                // find the term false. Exactly 1 also shows that a value is kept after its first
                // fetch.
                EXPECT_EQ(i <= failingStep ? 1 : 0, process.fetches[property])
                    << label << ": " << property;
            }
        }
    }
}

// The text of a hit must not cause a fetch. Without a path term the path is unknown and the text
// ends in a space; once a term has fetched it, later texts include it.
TEST(ProcessItem, HitTextShowsThePathOnlyOnceSettled) {
    CountedProcess process;
    OpenIocIndicator::Ptr any = makeIndicator({"ioc00001", {}});
    process.evaluate(makeContext(), any);  // no field: every process is a hit
    ASSERT_TRUE(any->hasHit());
    EXPECT_EQ("_H(ioc00001):ProcessItem: [live] sleep (4242) ",
              any->results()->at(0)->resultString());
    // Reading the counter after the hit text was made proves that building the text did not ask
    // for the path.
    EXPECT_EQ(0, process.fetches["Path"]);

    OpenIocIndicator::Ptr byPath = makeIndicator({"ioc00002", {{'4', '0', "/usr/bin/sleep"}}});
    process.evaluate(makeContext(), byPath);
    EXPECT_EQ("ProcessItem: [live] sleep (4242) /usr/bin/sleep", process.toStr());
    EXPECT_EQ("serialize not implemented", errorOf([&] { process.serialize(); }));
}

// With the handles ("REG", "/tmp/x") and ("DIR", "/tmp"), the name "/tmp/x" fits only the first
// and the type DIR only the second, so that pair is no hit. "Does not contain /x" holds through
// the second handle alone. Null handles satisfy no term, not even a negated one.
TEST(ProcessItem, HandleTermsMustHoldForOneHandle) {
    const struct {
        const char* name;
        std::vector<FieldSpec> fields;
        bool present;  // handles listed, else null
        bool hit;
    } cases[] = {
        {"name of one, type of another", {{'A', '2', "/tmp/x"}, {'2', '0', "DIR"}}, true, false},
        {"both of one handle", {{'A', '2', "/tmp/x"}, {'2', '0', "reg"}}, true, true},
        {"second handle", {{'A', '0', "/TMP"}, {'2', '0', "dir"}}, true, true},
        {"two names, one handle", {{'A', '2', "tmp"}, {'A', '2', "/x"}}, true, true},
        {"does not contain, some handle", {{'A', '3', "/x"}}, true, true},
        {"null handles: contains", {{'A', '2', "/"}}, false, false},
        {"null handles: does not contain", {{'A', '3', "nothing"}}, false, false},
        {"null handles: is not", {{'2', '1', "REG"}}, false, false},
    };
    for (const auto& c : cases) {
        CountedProcess process(c.present ? handles({{"REG", "/tmp/x"}, {"DIR", "/tmp"}})
                                         : ProcessHandleDocumentType::List::Ptr());
        OpenIocIndicator::Ptr indicator = makeIndicator({"ioc00001", c.fields});
        process.evaluate(makeContext(), indicator);
        EXPECT_EQ(c.hit, indicator->hasHit()) << c.name;
        EXPECT_FALSE(indicator->hasMessage()) << c.name;
        // One fetch is enough however many handle terms there are, and a fetch that leaves null is
        // not repeated either.
        EXPECT_EQ(1, process.fetches["Handles"]) << c.name;
        if (c.hit) {
            // The process's text, never the handle's.
            EXPECT_EQ("_H(ioc00001):ProcessItem: [live] sleep (4242) ",
                      indicator->results()->at(0)->resultString())
                << c.name;
        }
    }
}

// Codes '9' and 'B' belong to no step. They raise only when every known term has held, or when
// there is none; a false term settles the result first, and the unknown code is never reported.
TEST(ProcessItem, UnknownCodesAfterTrueAndAfterFalseTerms) {
    const struct {
        const char* name;
        std::vector<FieldSpec> fields;
        std::string error;  // "no error": no hit either
    } cases[] = {
        {"after true terms",
         {{'3', '0', "sleep"}, {'9', '0', "x"}},
         "One or more terms not implemented"},
        {"alone", {{'B', '0', "x"}}, "One or more terms not implemented"},
        {"after true handle terms",
         {{'A', '2', "x"}, {'9', '0', "x"}},
         "One or more terms not implemented"},
        {"after a false term", {{'3', '0', "awk"}, {'9', '0', "x"}}, "no error"},
        {"after a false handle term", {{'2', '0', "DIR"}, {'9', '0', "x"}}, "no error"},
    };
    for (const auto& c : cases) {
        CountedProcess process(handles({{"REG", "/tmp/x"}}));
        OpenIocIndicator::Ptr indicator = makeIndicator({"ioc00001", c.fields});
        // Keeps this value when nothing is thrown, which is what the cases ending in a false term
        // expect.
        std::string error = "no error";
        try {
            // Only FatalEvaluationException is caught, so that its severity and terminal flag can
            // be checked; an exception of another type escapes and fails the test.
            process.evaluate(makeContext(), indicator);
        } catch (const FatalEvaluationException& e) {
            error = e.what();
            EXPECT_EQ(SEVERITY_ERROR, e.severity()) << c.name;
            EXPECT_TRUE(e.isTerminal()) << c.name;
        }
        EXPECT_EQ(c.error, error) << c.name;
        EXPECT_FALSE(indicator->hasHit()) << c.name;
    }
}

// Evaluates a handle by itself, as a document with its own two codes, '2' for the type and 'A' for
// the name.
TEST(ProcessHandle, TermsTextAndUnknownCodes) {
    ProcessHandleDocumentType handle("REG", "/tmp/x");
    EXPECT_EQ("ProcessHandle: /tmp/x (REG)", handle.toStr());
    EXPECT_EQ(2, handle.numProperties());
    EXPECT_EQ("serialize not implemented", errorOf([&] { handle.serialize(); }));

    OpenIocIndicator::Ptr both =
        makeIndicator({"ioc00001", {{'2', '0', "reg"}, {'A', '0', "/tmp/x"}}});
    handle.evaluate(makeContext(), both);
    EXPECT_TRUE(both->hasHit());

    // Code '3' is the name of a process but means nothing to a handle. The first term has to hold,
    // or evaluation would end before the unknown code is noticed.
    OpenIocIndicator::Ptr unknown =
        makeIndicator({"ioc00001", {{'A', '2', "tmp"}, {'3', '0', "x"}}});
    EXPECT_EQ("One or more terms not implemented",
              errorOf([&] { handle.evaluate(makeContext(), unknown); }));

    // Neither property is ever null: the empty text is a value.
    ProcessHandleDocumentType unnamed("FIFO", "");
    // An "is" term with an empty needle matches the empty name; were the name null, the term could
    // not hold.
    OpenIocIndicator::Ptr empty = makeIndicator({"ioc00001", {{'A', '0', ""}}});
    unnamed.evaluate(makeContext(), empty);
    EXPECT_TRUE(empty->hasHit());
}

// A term that cannot be parsed surfaces as an exception rather than as a quiet miss. Code '1' is
// an integer, for which "contains" is not supported.
TEST(ProcessItem, TermErrorsReachTheCaller) {
    CountedProcess process;
    OpenIocIndicator::Ptr badCondition = makeIndicator({"ioc00001", {{'1', '2', "4242"}}});
    EXPECT_EQ("Cannot evaluate because Unsupported condition for integer type",
              errorOf([&] { process.evaluate(makeContext(), badCondition); }));
    OpenIocIndicator::Ptr badNumber = makeIndicator({"ioc00001", {{'7', '0', "ten"}}});
    // Only the fact of an error is checked, not its wording.
    EXPECT_NE("no error", errorOf([&] { process.evaluate(makeContext(), badNumber); }));
}
