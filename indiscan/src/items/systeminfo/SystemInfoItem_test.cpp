// The shared system information model: term order, short-circuit, hit text,
// property kinds, and the release-file parsers.
#include "items/systeminfo/SystemInfoItem.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/ItemSteps.hpp>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"
#include "LogCapture.hpp"
#include "TempDir.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::testing::errorOf;
using zelvor::testing::FieldSpec;
using zelvor::testing::LogCapture;
using zelvor::testing::makeContext;
using zelvor::testing::makeIndicator;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

namespace {

// Property names in the order in which they were fetched or are expected to be.
typedef std::vector<std::string> Names;

// The value the scripted item gives each property, as a needle that
// matches it exactly.
const std::map<std::string, std::string> kValues = {
    {"OS", "Plan 9 from Bell Labs"},
    {"Domain", "WORKGROUP"},
    {"Hostname", "glenda"},
    {"PatchLevel", "6.1.7601.1.0"},
    {"SystemDirectory", "C:\\Windows\\system32"},
    {"BuildNumber", "7601"},
    {"AvailPhysical", "1048576"},
    {"TotalPhysical", "8589934592"},
    {"RegisteredUser", "Glenda"},
    {"Organization", "Bell Labs"},
    {"InstallDate", "2016-01-02T03:04:05Z"},
    {"LocalDateTime", "2016-07-08T09:10:11Z"},
    {"BiosVersion", "LENOVO - 1140"},
    {"BiosDate", "2015-05-05T00:00:00Z"},
    {"BiosSerial", "PF0ABCDE"},
    {"Processor", "Intel(R) Core(TM) i7"},
    {"ProcessorType", "3"},
    {"TimezoneStd", "Pacific Standard Time"},
    {"TimezoneDst", "Pacific Daylight Time"},
};

// One entry of the model's table: a property name, its term codes and a way to assign the value
// from text.
typedef ItemStep<SystemInfoItem> Step;

// The declared order itself, so the tests below index it instead of repeating it. Only the test of
// the codes spells it out.
const std::vector<Step>& kEvaluationOrder = SystemInfoItem::steps().steps();

// Every property fetched through a callback that records its name and sets
// the value of kValues.
class ScriptedSystemInfoItem : public SystemInfoItem {
public:
    // Binds through the step table, the other way to createProperties, and gives each property a
    // value on demand.
    ScriptedSystemInfoItem() {
        steps().bindProperties(*this, [this](const Step& step) -> fetch_property_callback_t {
            // Keeps a reference to the step, so the step must live as long as the item.
            return [this, &step]() {
                fetched.push_back(step.property);
                // at throws when kValues lacks the property, so a newly declared property without
                // a value here shows up as an error.
                step.assignText(*this, kValues.at(step.property));
                return true;
            };
        });
        // Checked in the constructor, as a property left unbound would spoil each test that uses
        // the item.
        EXPECT_TRUE(allPropertiesExist());
    }

    // A model whose properties are built by the shared helper, each fetched
    // through a callback that records its name and raises.
    struct ByHelper {};
    // The empty tag type selects this constructor; its value carries nothing.
    explicit ScriptedSystemInfoItem(ByHelper) {
        createProperties([this](const std::string& name) -> fetch_property_callback_t {
            // The return type is spelled out because a body that just throws would be deduced as
            // void, while a fetch callback gives a bool.
            return [this, name]() -> bool {
                // Recorded before the throw, so a failed fetch is visible in the list.
                fetched.push_back(name);
                throw zelvor::common::Exception("no " + name);
            };
        });
    }

    // Grows by one name per fetch, so it shows the order, a second fetch of the same property, and
    // where an evaluation stopped.
    Names fetched;
};

// A term per property in the order given, each holding ("is" its value),
// except the one at `falseAt` (none when out of range).
std::vector<FieldSpec> termsHolding(std::size_t falseAt = 99) {
    // The default 99 lies beyond the nineteen steps, so every term holds. With falseAt 0 the OS
    // term becomes "is not" its own value and is false.
    std::vector<FieldSpec> fields;
    for (std::size_t i = 0; i < kEvaluationOrder.size(); ++i) {
        const Step& step = kEvaluationOrder[i];
        fields.push_back({step.codes.at(0), i == falseAt ? '1' : '0', kValues.at(step.property)});
    }
    return fields;
}

// namesUpTo(1) is just OS; a count beyond the number of steps would read past the end of the list.
Names namesUpTo(std::size_t count) {
    Names names;
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back(kEvaluationOrder[i].property);
    }
    return names;
}

// What one evaluation did: the properties it read, how it ended and the hits it left.
struct Outcome {
    Names fetched;
    std::string error;  // "no error" when evaluate returned
    std::vector<std::string> hits;
};

// The list of fetched names is passed beside the item because the base class does not have it. It
// is copied after the evaluation and includes what earlier evaluations of the same item fetched.
Outcome evaluateOn(SystemInfoItem& item, Names& fetched, const std::vector<FieldSpec>& fields) {
    OpenIocIndicator::Ptr indicator = makeIndicator({"aaaaaaaa", fields});
    Outcome outcome;
    // errorOf turns an exception into its text, so the hits can still be collected after a
    // failure.
    outcome.error = errorOf([&] { item.evaluate(makeContext(), indicator); });
    outcome.fetched = fetched;
    const IndicatorResult::List::Ptr results = indicator->results();
    for (const IndicatorResult::Ptr& result : *results) {
        outcome.hits.push_back(result->resultString());
    }
    // Errors must leave evaluate as exceptions; the item itself puts no message on the indicator.
    EXPECT_FALSE(indicator->hasMessage());
    return outcome;
}

// A new item each time, so the fetched names belong to this evaluation alone.
Outcome evaluateScripted(const std::vector<FieldSpec>& fields) {
    ScriptedSystemInfoItem item;
    return evaluateOn(item, item.fetched, fields);
}

// What the parser makes of a release file with the content (none when null):
// its text, or the text of its error.
std::string parsedBy(std::string (*parser)(const std::string&), const char* content) {
    // Removes the need for a release file on the host, and leaves the path without a file when the
    // content is null.
    TempDir dir;
    const std::string path = (dir / "release").string();
    if (content != nullptr) {
        writeFile(path, content);
    }
    std::string result;
    const std::string error = errorOf([&] { result = parser(path); });
    // Result and error share one string, so a row of the tables needs a single expected text.
    return error == "no error" ? result : error;
}

// Though a test may read all nineteen properties, the hit names only OS and BuildNumber.
const std::string kHit = "_H(aaaaaaaa):SystemInfoItem: Plan 9 from Bell Labs 7601";

}  // namespace

// Pins the table that drives evaluation. Changing a code or its place changes which property is
// read first, and with it what an indicator reports.
TEST(SystemInfoItem, StepsDeclareOnePropertyPerCodeInTheFixedOrder) {
    std::string codes;
    for (const Step& step : kEvaluationOrder) {
        EXPECT_EQ(1u, step.codes.size()) << step.property;
        codes += step.codes;
    }
    // Read from the left: B is OS, 6 Domain, 7 Hostname, C PatchLevel, 5 SystemDirectory, 3
    // BuildNumber, and so on for nineteen codes.
    EXPECT_EQ("B67C530JGF8421ADEIH", codes);
    EXPECT_EQ(19u, SystemInfoItem::steps().properties().size());
    // Keeps the values of this test in step with the model, should a property be added or removed.
    EXPECT_EQ(kValues.size(), SystemInfoItem::steps().properties().size());
}

TEST(SystemInfoItem, TermsAreTakenInTheFixedOrderOfCodes) {
    // Given in reverse: the order of the input does not matter.
    std::vector<FieldSpec> reversed = termsHolding();
    // Now the term for OS comes last in the input, yet it must still be the first one fetched.
    std::reverse(reversed.begin(), reversed.end());
    const Outcome outcome = evaluateScripted(reversed);
    EXPECT_EQ("no error", outcome.error);
    // All nineteen hold, so each property is read once, in table order.
    EXPECT_EQ(namesUpTo(19), outcome.fetched);
    EXPECT_EQ(std::vector<std::string>{kHit}, outcome.hits);
}

TEST(SystemInfoItem, FirstFalseTermEndsTheEvaluationSilently) {
    // Moves the false term through the whole order. With falseAt 3 the terms for OS, Domain and
    // Hostname hold, PatchLevel is read and found false, and the fifteen properties after it are
    // left unread.
    for (std::size_t falseAt = 0; falseAt < 19; ++falseAt) {
        const Outcome outcome = evaluateScripted(termsHolding(falseAt));
        const std::string label = kEvaluationOrder[falseAt].property;
        EXPECT_EQ("no error", outcome.error) << label;
        // The property of the false term is itself fetched, hence the one added.
        EXPECT_EQ(namesUpTo(falseAt + 1), outcome.fetched) << label;
        EXPECT_TRUE(outcome.hits.empty()) << label;
    }
}

// Terms with the same code are joined by "and", in whichever order they are given.
TEST(SystemInfoItem, EveryTermOfACodeMustHold) {
    // For AvailPhysical, 1048576 "is not 1" and "is 1048576" both hold, so the fourth row hits. In
    // the last row "is not 1048576" is false, although the second term would hold.
    const struct {
        std::vector<FieldSpec> fields;
        bool hit;
    } cases[] = {
        {{{'B', '2', "plan 9"}, {'B', '2', "BELL"}}, true},
        {{{'B', '2', "plan 9"}, {'B', '2', "windows"}}, false},
        {{{'B', '2', "windows"}, {'B', '2', "plan 9"}}, false},
        {{{'0', '1', "1"}, {'0', '0', "1048576"}}, true},
        {{{'0', '1', "1048576"}, {'0', '0', "1048576"}}, false},
    };
    for (const auto& c : cases) {
        const Outcome outcome = evaluateScripted(c.fields);
        EXPECT_EQ("no error", outcome.error);
        // Two terms on one property share a single fetch.
        EXPECT_EQ(1u, outcome.fetched.size()) << "fetched once";
        EXPECT_EQ(c.hit, !outcome.hits.empty()) << c.fields[0].needle << c.fields[1].needle;
    }
}

// An unknown code cannot be evaluated, so it must not end in a hit. It is reported only after the
// known terms held, since a false one already settles the answer.
TEST(SystemInfoItem, CodeOfNoPropertyIsAnErrorOnceTheOtherTermsHold) {
    const std::string error = "Internal Error: One or more terms not implemented";
    std::vector<FieldSpec> withNine = termsHolding();
    // Put in the middle of the input, which makes no difference: the terms after it are still
    // taken first.
    withNine.insert(withNine.begin() + 5, {'9', '0', "x"});
    EXPECT_EQ(error, evaluateScripted(withNine).error);
    // With no other term there is nothing that could be false, so the error comes at once.
    EXPECT_EQ(error, evaluateScripted({{'9', '2', "x"}}).error);
    // The unknown term is given first, but the OS term is still looked at and holds before the
    // error is raised.
    EXPECT_EQ(error, evaluateScripted({{'z', '2', "x"}, {'B', '2', "plan"}}).error);

    // A false term first: nothing at all.
    withNine[0].condition = '1';
    const Outcome falseFirst = evaluateScripted(withNine);
    EXPECT_EQ("no error", falseFirst.error);
    EXPECT_TRUE(falseFirst.hits.empty());
    // Position 0 is still the OS term, as the insertion came later in the list. Its being false
    // ends the evaluation after one fetch.
    EXPECT_EQ(Names{"OS"}, falseFirst.fetched);
}

// An empty set of terms must not count as one that holds, or an indicator without fields would hit
// on each host.
TEST(SystemInfoItem, NoFieldsNoHitAndNothingFetched) {
    const Outcome outcome = evaluateScripted({});
    EXPECT_EQ("no error", outcome.error);
    EXPECT_TRUE(outcome.hits.empty());
    EXPECT_TRUE(outcome.fetched.empty());
}

// Terms before the failing one have been read by then, and the exception reaches the caller with
// its own text.
TEST(SystemInfoItem, TermAndFetchErrorsPassThroughAfterWhatHeld) {
    ScriptedSystemInfoItem scripted;
    // A condition numbers do not have: refused before the property is read.
    EXPECT_EQ("Cannot evaluate because Unsupported condition for integer type",
              evaluateOn(scripted, scripted.fetched, {{'E', '2', "3"}, {'B', '2', "plan"}}).error);
    // OS comes before ProcessorType in the order, so its term held first. ProcessorType is missing
    // from the list because "contains" was refused before the fetch.
    EXPECT_EQ(Names{"OS"}, scripted.fetched);

    // The braces around the tag keep this from being read as a function declaration.
    ScriptedSystemInfoItem failing{ScriptedSystemInfoItem::ByHelper()};
    const Outcome outcome = evaluateOn(failing, failing.fetched, {{'7', '2', "x"}});
    EXPECT_EQ("no Hostname", outcome.error);
    // The fetch was attempted once and its message came through unchanged.
    EXPECT_EQ(Names{"Hostname"}, outcome.fetched);
}

// toStr shows the state of the item and starts no fetch of its own, so the text grows as
// properties are read.
TEST(SystemInfoItem, HitTextHoldsOnlyWhatWasRead) {
    ScriptedSystemInfoItem item;
    EXPECT_EQ("SystemInfoItem: ", item.toStr());
    EXPECT_TRUE(item.fetched.empty());
    item.OS->maybeFetch();
    EXPECT_EQ("SystemInfoItem: Plan 9 from Bell Labs", item.toStr());
    item.BuildNumber->maybeFetch();
    EXPECT_EQ("SystemInfoItem: Plan 9 from Bell Labs 7601", item.toStr());

    // An empty build is a value, a null one is left out.
    *item.BuildNumber = "";
    // The trailing blank is the separator before the empty build.
    EXPECT_EQ("SystemInfoItem: Plan 9 from Bell Labs ", item.toStr());
    item.BuildNumber->setNull();
    item.OS->setNull();
    EXPECT_EQ("SystemInfoItem: ", item.toStr());
}

// Distinguishes the two kinds of text, which matters because a null property is left out of the
// hit text while an empty one is not.
TEST(SystemInfoItem, PropertyKindsOfTheModel) {
    // Which texts take an empty text as null, as built by the shared helper.
    ScriptedSystemInfoItem item{ScriptedSystemInfoItem::ByHelper()};
    // Pointers to members let one loop visit differently named properties of the same type. These
    // twelve turn an empty text into null.
    for (SystemInfoItem::NullableText::Ptr SystemInfoItem::*member :
         {&SystemInfoItem::OS, &SystemInfoItem::PatchLevel, &SystemInfoItem::SystemDirectory,
          &SystemInfoItem::LocalDateTime, &SystemInfoItem::InstallDate, &SystemInfoItem::Hostname,
          &SystemInfoItem::BiosVersion, &SystemInfoItem::BiosSerial, &SystemInfoItem::BiosDate,
          &SystemInfoItem::Processor, &SystemInfoItem::TimezoneDst, &SystemInfoItem::TimezoneStd}) {
        *(item.*member) = "";
        EXPECT_TRUE((item.*member)->isNull());
    }
    // These four keep an empty text as a value. Together with the twelve above they make sixteen
    // of the nineteen; AvailPhysical, TotalPhysical and ProcessorType are in neither loop.
    for (SystemInfoItem::Text::Ptr SystemInfoItem::*member :
         {&SystemInfoItem::BuildNumber, &SystemInfoItem::Organization,
          &SystemInfoItem::RegisteredUser, &SystemInfoItem::Domain}) {
        *(item.*member) = "";
        EXPECT_FALSE((item.*member)->isNull());
    }
    // Assigning and asking isNull must not start a fetch; the callbacks here would have recorded
    // the name and thrown.
    EXPECT_TRUE(item.fetched.empty());
    EXPECT_EQ(19, item.numProperties());
    EXPECT_EQ("serialize not implemented", errorOf([&] { item.serialize(); }));
}

TEST(SystemInfoItemReleaseFiles, LsbReleaseDescription) {
    const std::string none = "Failed to find DISTRIB_DESCRIPTION in lsb release";
    // The rows fix the rules: the first description wins, one outer pair of quotes is removed and
    // inner ones stay, quotes may be missing, and the key must start the line, so indented or
    // commented lines do not count.
    const struct {
        const char* content;
        std::string result;
    } cases[] = {
        {"DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=14.04\nDISTRIB_CODENAME=trusty\n"
         "DISTRIB_DESCRIPTION=\"Ubuntu 14.04.3 LTS\"\n",
         "Ubuntu 14.04.3 LTS"},
        {"DISTRIB_DESCRIPTION=Linux Mint 17.3 Rosa", "Linux Mint 17.3 Rosa"},
        {"DISTRIB_DESCRIPTION=\"first\"\nDISTRIB_DESCRIPTION=\"second\"\n", "first"},
        {"DISTRIB_DESCRIPTION=\"\"\n", ""},
        {"DISTRIB_DESCRIPTION=\"say \"hi\"\"\n", "say \"hi\""},
        {"DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=14.04\n", none},
        {" DISTRIB_DESCRIPTION=\"indented\"\n# DISTRIB_DESCRIPTION=\"x\"\n", none},
        {"", none},
        {nullptr, none},
    };
    // A missing file and an empty one give the same error, so callers cannot tell the two apart.
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, parsedBy(&SystemInfoItem::parseEtcLsbRelease, c.content))
            << (c.content ? c.content : "(no file)");
    }
}

// The word "release" is dropped only when it is the second word. "CentOS release 6.5 (Final)"
// becomes "CentOS 6.5 (Final)", while "CentOS Linux release 7.2.1511 (Core)" is kept whole.
TEST(SystemInfoItemReleaseFiles, RedhatReleaseLine) {
    const std::string none = "Unexpected failure parsing redhat release file";
    // Blanks around the line are trimmed and tabs separate words like blanks. Just the first line
    // is looked at, so a blank first line fails even when a good one follows, and a single word is
    // not enough.
    const struct {
        const char* content;
        std::string result;
    } cases[] = {
        {"CentOS release 6.5 (Final)\n", "CentOS 6.5 (Final)"},
        {"  Fedora release 23 (Twenty Three)  \nsecond line\n", "Fedora 23 (Twenty Three)"},
        {"Fedora\trelease\t 23", "Fedora 23"},
        {"CentOS Linux release 7.2.1511 (Core)\n", "CentOS Linux release 7.2.1511 (Core)"},
        {"Red Hat Enterprise Linux Server release 7.2 (Maipo)",
         "Red Hat Enterprise Linux Server release 7.2 (Maipo)"},
        {"CentOS\n", none},
        {"\nCentOS release 6.5 (Final)\n", none},
        {"", none},
        {nullptr, none},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so a message of an earlier row cannot satisfy the check below.
        LogCapture log;
        EXPECT_EQ(c.result, parsedBy(&SystemInfoItem::parseEtcRedhatRelease, c.content))
            << (c.content ? c.content : "(no file)");
        // The line is logged exactly when parsing fails, which includes a file that is empty or
        // missing.
        EXPECT_EQ(c.result == none, log.contains("Regex didn't match line: "));
    }
}

// The same parsers taking a stream, so the content can be given without a file.
TEST(SystemInfoItemReleaseFiles, ParsersReadTheContentAsGiven) {
    std::istringstream lsb("DISTRIB_ID=Debian\nDISTRIB_DESCRIPTION=\"Debian GNU/Linux 12\"\n");
    EXPECT_EQ("Debian GNU/Linux 12", SystemInfoItem::parseLsbRelease(lsb));
    std::istringstream redhat("Rocky Linux release 9.3 (Blue Onyx)\n");
    EXPECT_EQ("Rocky Linux release 9.3 (Blue Onyx)", SystemInfoItem::parseRedhatRelease(redhat));
    // An empty stream raises the same error as an empty file.
    std::istringstream empty;
    EXPECT_EQ("Failed to find DISTRIB_DESCRIPTION in lsb release",
              errorOf([&] { SystemInfoItem::parseLsbRelease(empty); }));
}
