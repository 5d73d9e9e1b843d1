// The step table's own rules, on a small item that uses every kind of step:
// the ends other items choose, custom and record steps, the walk of the
// properties.
#include <indiscan/ItemSteps.hpp>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/IndicatorItem.hpp>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::testing::errorOf;
using zelvor::testing::FieldSpec;
using zelvor::testing::makeContext;
using zelvor::testing::makeIndicator;

namespace {

typedef std::vector<std::string> Names;

// A record that holds for terms on its name, or leaves a message instead.
class Record : public ADocumentType {
public:
    typedef boost::shared_ptr<Record> Ptr;
    typedef zelvor::common::Vector<Ptr> List;

    // The message pointer is kept without a copy, so the text must outlive the record; a string
    // literal does. Null means that the record tests its terms.
    explicit Record(std::string name, const char* message = nullptr)
        : _name(std::move(name)), _message(message) {}
    std::string toStr() const override { return "Record: " + _name; }
    uint16_t numProperties() const override { return 1; }
    Poco::JSON::Object::Ptr serialize() override { throw zelvor::common::Exception("none"); }
    // A record with a message returns before it looks at any term, so it leaves a message and no
    // hit. Otherwise its name must satisfy the indicator's 'R' terms, and the number that held
    // goes into the hit.
    void evaluate(EvaluationContext::Ptr, OpenIocIndicator::Ptr& indicator) override {
        if (_message != nullptr) {
            indicator->addMessageResult(SEVERITY_WARNING, _message);
            return;
        }
        const auto name = boost::make_shared<StringDocumentTypeProperty<false>>(_name);
        int satisfied = 0;
        if (allTermsHold<StringIndicatorItem>(*indicator, 'R', name, satisfied)) {
            recordHit(*this, indicator, satisfied);
        }
    }

private:
    const std::string _name;
    const char* const _message;
};

// The using-declaration is needed because the assignment operators the compiler declares for a
// derived class hide those of the base, and the fetch callback assigns a list through this type.
class RecordsProperty : public DocumentTypeProperty<Record::List::Ptr> {
public:
    typedef boost::shared_ptr<RecordsProperty> Ptr;
    explicit RecordsProperty(const fetch_property_callback_t& fetch)
        : DocumentTypeProperty<Record::List::Ptr>(fetch) {}
    using DocumentTypeProperty<Record::List::Ptr>::operator=;
};

// An item with one property for each kind of step: Name for a plain term, Count for a custom test,
// Records for nested records and Unused for a property without terms. It logs its fetches, so a
// test can see what was read and in which order.
class Probe : public ADocumentType {
public:
    typedef ItemStep<Probe> Step;

    // Which end the table takes, and whether a custom step counts its term.
    explicit Probe(const ItemSteps<Probe>& table) : _table(table) {
        // Gives each step the callback that fills its property. The callbacks hold this and a
        // reference to the step, so the probe must stay where it was built and the table must
        // outlive it.
        table.bindProperties(*this, [this](const Step& step) -> fetch_property_callback_t {
            if (std::string(step.property) == "Records") {
                return [this]() {
                    fetched.push_back("Records");
                    // A null pointer becomes a null property, while an empty list is handed over
                    // as a list with nothing in it.
                    if (records) {
                        *Records = records;
                    } else {
                        Records->setNull();
                    }
                    return true;
                };
            }
            if (std::string(step.property) == "Unused") {
                return [this, &step]() { return step.notApplicable(*this); };
            }
            // One callback serves both types, since assignText takes text for either: "probe" goes
            // into the string Name, and "7" becomes the number in Count.
            return [this, &step]() {
                fetched.push_back(step.property);
                step.assignText(*this, std::string(step.property) == "Name" ? "probe" : "7");
                return true;
            };
        });
    }

    std::string toStr() const override { return "Probe"; }
    uint16_t numProperties() const override { return _table.numProperties(); }
    Poco::JSON::Object::Ptr serialize() override { throw zelvor::common::Exception("none"); }
    void evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) override {
        _table.evaluate(*this, context, indicator);
    }

    // Code 'O': holds when the name or the count reads as the needle.
    bool eitherHolds(StepRun& run) {
        // Without terms of its code the step answers true, since a false would end the match for
        // indicators that do not mention it.
        const auto fields = run.terms.fields().find('O');
        if (fields == run.terms.fields().end()) {
            return true;
        }
        for (const OpenIocField::Ptr& field : *fields->second) {
            // The count must be fetched before value() is read below. A repeated call does not
            // fetch again, so several terms still log Count once.
            Count->maybeFetch();
            // For the needle "7" the name "probe" fails, but the count 7 reads as "7", so the term
            // holds. Name is evaluated after the count was fetched, hence the order Count, Name in
            // the log.
            if (!StringIndicatorItem(field).evaluate(Name) &&
                field->needle() != std::to_string(Count->value())) {
                return false;
            }
            // A custom step adds the terms it found true to the run itself.
            ++run.satisfied;
        }
        return true;
    }

    // These pointers are filled by bindProperties, through the member pointers listed in stepsOf.
    StringDocumentTypeProperty<false>::Ptr Name;
    UIntDocumentTypeProperty<true>::Ptr Count;
    RecordsProperty::Ptr Records;
    BoolDocumentTypeProperty<true>::Ptr Unused;

    Names fetched;
    // Handed over at the first fetch, so a test adds its records or resets the pointer before it
    // evaluates.
    Record::List::Ptr records = boost::make_shared<Record::List>();

    // Static, so that a table can be built before there is a probe. The order here is the order in
    // which properties() lists the steps; Unused has no code but is counted as a property all the
    // same.
    static std::vector<Step> stepsOf() {
        return {termStep<StringIndicatorItem>('N', "Name", &Probe::Name),
                propertyStep("O", "Count", &Probe::Count, &Probe::eitherHolds),
                recordStep("R", "Records", &Probe::Records, "no records", "records"),
                untestedProperty("Unused", &Probe::Unused)};
    }

private:
    const ItemSteps<Probe>& _table;
};

// The three tables share their steps and differ in how they end: by default a term of no step is
// fatal, the second table raises an ordinary error with its own text, and the third reports a hit
// for an indicator without terms.
const ItemSteps<Probe> kFatalEnd(Probe::stepsOf());
const ItemSteps<Probe> kWarningEnd(Probe::stepsOf(),
                                   ItemEnd{nullptr, {false, "One or more terms not implemented"}});
const ItemSteps<Probe> kHitWithoutTerms(Probe::stepsOf(), ItemEnd{nullptr, {}, true});

struct Outcome {
    std::string error;
    bool fatal = false;
    Names hits;
    std::string message;
};

// Runs one evaluation and turns whatever happens into plain values. The results are read after an
// exception too, so a test can check that a failed evaluation left no hit behind.
Outcome evaluateOn(Probe& probe, const std::vector<FieldSpec>& fields) {
    OpenIocIndicator::Ptr indicator = makeIndicator({"aaaaaaaa", fields});
    Outcome outcome;
    try {
        probe.evaluate(makeContext(), indicator);
        // The fatal type has its handler first, so that the general one does not take it and lose
        // the distinction.
        outcome.error = "no error";
    } catch (const FatalEvaluationException& error) {
        outcome.error = error.what();
        outcome.fatal = true;
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    const IndicatorResult::List::Ptr results = indicator->results();
    for (const IndicatorResult::Ptr& result : *results) {
        // Messages and hits lie in the same list, and the message is told apart by being the same
        // object, not by its text.
        if (indicator->hasMessage() && result == indicator->message()) {
            outcome.message = result->resultString();
        } else {
            outcome.hits.push_back(result->resultString());
        }
    }
    return outcome;
}

}  // namespace

TEST(ItemSteps, PropertiesAreCountedCheckedAndBoundOnce) {
    EXPECT_EQ(4, kFatalEnd.numProperties());
    Names names;
    for (const Probe::Step* step : kFatalEnd.properties()) {
        names.push_back(step->property);
    }
    EXPECT_EQ((Names{"Name", "Count", "Records", "Unused"}), names);
    EXPECT_EQ("O", kFatalEnd.property("Count").codes);
    // An unknown name is an error, so a misspelt property cannot pass unnoticed.
    EXPECT_EQ("No step reads Other", errorOf([] { kFatalEnd.property("Other"); }));

    Probe probe(kFatalEnd);
    EXPECT_TRUE(kFatalEnd.allPropertiesExist(probe));
    // This drops the property object itself, which is not the same as a property whose value is
    // null.
    probe.Records.reset();
    EXPECT_FALSE(kFatalEnd.allPropertiesExist(probe));

    // Bound as the platform asked: not applicable is null.
    probe.Unused->maybeFetch();
    EXPECT_TRUE(probe.Unused->isNull());
    // A list of records cannot be set from text, so assignText must refuse it instead of leaving
    // the property as it was.
    EXPECT_EQ("No text form for Records",
              errorOf([&] { kFatalEnd.property("Records").assignText(probe, "x"); }));
}

TEST(ItemSteps, TermsOfNoStepEndAsTheItemDeclares) {
    const struct {
        const ItemSteps<Probe>& table;
        std::string error;
        bool fatal;
    } cases[] = {
        {kFatalEnd, "Internal Error: One or more terms not implemented", true},
        {kWarningEnd, "One or more terms not implemented", false},
    };
    for (const auto& c : cases) {
        Probe probe(c.table);
        // The 'N' term holds, because Name is fetched as "probe", so the evaluation goes on to
        // 'Z', a code no step handles. The error must come without a hit for the term that held.
        const Outcome unknown = evaluateOn(probe, {{'N', '0', "probe"}, {'Z', '0', "x"}});
        EXPECT_EQ(c.error, unknown.error);
        EXPECT_EQ(c.fatal, unknown.fatal);
        EXPECT_TRUE(unknown.hits.empty());
        // A false term first: nothing at all.
        EXPECT_EQ("no error", evaluateOn(probe, {{'N', '1', "probe"}, {'Z', '0', "x"}}).error);
    }
}

// With no terms nothing can be false, so the table has to declare whether that is a match. Where
// it is one, the hit is recorded without fetching a single property.
TEST(ItemSteps, AnIndicatorWithoutTermsMatchesOnlyWhereDeclared) {
    Probe none(kFatalEnd);
    EXPECT_TRUE(evaluateOn(none, {}).hits.empty());
    Probe every(kHitWithoutTerms);
    EXPECT_EQ(Names{"_H(aaaaaaaa):Probe"}, evaluateOn(every, {}).hits);
    EXPECT_TRUE(every.fetched.empty());
}

TEST(ItemSteps, CustomStepsTestTheirTermsThemselves) {
    // "8" equals neither the name nor the count. In the fourth case the false name term ends the
    // evaluation before Count is fetched; in the fifth, one term holds by the count and the other
    // by the name.
    const struct {
        std::vector<FieldSpec> fields;
        bool hit;
        Names fetched;
    } cases[] = {
        {{{'O', '0', "probe"}}, true, {"Count", "Name"}},
        {{{'O', '0', "7"}}, true, {"Count", "Name"}},
        {{{'O', '0', "8"}}, false, {"Count", "Name"}},
        {{{'N', '0', "other"}, {'O', '0', "7"}}, false, {"Name"}},
        {{{'O', '0', "7"}, {'O', '0', "probe"}}, true, {"Count", "Name"}},
    };
    for (const auto& c : cases) {
        // A new probe for each case, since a property keeps what it fetched and the log would run
        // on.
        Probe probe(kFatalEnd);
        const Outcome outcome = evaluateOn(probe, c.fields);
        EXPECT_EQ("no error", outcome.error);
        EXPECT_EQ(c.hit, !outcome.hits.empty()) << c.fields[0].needle;
        EXPECT_EQ(c.fetched, probe.fetched) << c.fields[0].needle;
    }
}

TEST(ItemSteps, RecordStepsNeedOneRecordAndPassItsMessageOn) {
    Probe probe(kFatalEnd);
    probe.records->push_back(boost::make_shared<Record>("first"));
    probe.records->push_back(boost::make_shared<Record>("second"));
    EXPECT_EQ(1u, evaluateOn(probe, {{'R', '0', "second"}, {'N', '0', "probe"}}).hits.size());
    // Each term is true of some record but no record has both names. One record must satisfy all
    // the record terms by itself.
    EXPECT_TRUE(evaluateOn(probe, {{'R', '0', "first"}, {'R', '0', "second"}}).hits.empty());

    Probe leavesMessage(kFatalEnd);
    leavesMessage.records->push_back(boost::make_shared<Record>("first", "record failed"));
    const Outcome outcome = evaluateOn(leavesMessage, {{'R', '0', "first"}});
    EXPECT_EQ("no error", outcome.error);
    EXPECT_TRUE(outcome.hits.empty());
    // Only part of the text is compared, so wording around the record's own message is left open.
    EXPECT_NE(std::string::npos, outcome.message.find("record failed")) << outcome.message;

    // Reset before the first fetch, so the property becomes null. Even the negated term "is not x"
    // then fails, because there is no record to satisfy it.
    Probe nullList(kFatalEnd);
    nullList.records.reset();
    EXPECT_TRUE(evaluateOn(nullList, {{'R', '1', "x"}}).hits.empty());

    // Without terms for them, the records are not fetched.
    Probe untouched(kFatalEnd);
    evaluateOn(untouched, {{'N', '0', "probe"}});
    EXPECT_EQ(Names{"Name"}, untouched.fetched);
}

namespace {

// A string term that counts the items made of it and its parses; the needle
// "bad" fails to parse.
struct ItemCounts {
    int made = 0;
    int parsed = 0;
};
// Global because allTermsHold makes the items itself, from the term alone, and has no way to pass
// them a counter. A test must reset it before it counts.
ItemCounts countedItems;

class CountedItem : public StringIndicatorItem {
public:
    explicit CountedItem(const OpenIocField::Ptr& field) : StringIndicatorItem(field) {
        ++countedItems.made;
    }
    void parseField() override {
        // Counted before the needle is looked at, so failed parses are included.
        ++countedItems.parsed;
        if (_field->needle() == "bad") {
            throw zelvor::common::Exception("bad needle");
        }
        StringIndicatorItem::parseField();
    }
};

}  // namespace

TEST(TermSteps, EachTermKeepsOneItemOfAClassForEveryObject) {
    countedItems = ItemCounts();
    const OpenIocIndicator::Ptr indicator =
        makeIndicator({"keep0001", {{'R', '2', "NAME"}, {'R', '3', "other"}}});
    // "name0" to "name2" each contain "name" and lack "other", so both terms hold each time. Three
    // objects with two terms still give 2 items and 2 parses, not 6.
    for (int object = 0; object < 3; ++object) {
        const auto name =
            boost::make_shared<StringDocumentTypeProperty<false>>("name" + std::to_string(object));
        int satisfied = 0;
        EXPECT_TRUE(allTermsHold<CountedItem>(*indicator, 'R', name, satisfied));
        EXPECT_EQ(2, satisfied);
    }
    EXPECT_EQ(2, countedItems.made);
    EXPECT_EQ(2, countedItems.parsed);
    // Each term tells its own objects apart: the kept items hold no value.
    const auto other = boost::make_shared<StringDocumentTypeProperty<false>>("OTHER name");
    int satisfied = 0;
    // The first term holds for "OTHER name" and the second does not, so satisfied stops at 1
    // although the result is false.
    EXPECT_FALSE(allTermsHold<CountedItem>(*indicator, 'R', other, satisfied));
    EXPECT_EQ(1, satisfied);

    // A needle that fails to parse is parsed again, and fails again, on every
    // object; the item itself is still made once.
    const OpenIocIndicator::Ptr bad = makeIndicator({"keep0002", {{'R', '0', "bad"}}});
    for (int object = 0; object < 2; ++object) {
        const auto name = boost::make_shared<StringDocumentTypeProperty<false>>("bad");
        int unused = 0;
        EXPECT_EQ("bad needle",
                  errorOf([&] { allTermsHold<CountedItem>(*bad, 'R', name, unused); }));
    }
    // The bad term adds one item to the 2 made before and two failed parses to the 2 counted
    // before, giving 3 and 4.
    EXPECT_EQ(3, countedItems.made);
    EXPECT_EQ(4, countedItems.parsed);
}
