/*
 * Drives the loop that tests a stream of objects against a list of indicators, using fake objects
 * that count evaluations and property fetches. A generator hands out objects until it returns an
 * empty pointer, and indicators collect hits and messages until they are marked done. The counts
 * show how much work was spent, so the tests pin down both the results and the moment the loop
 * stops asking. Later tests write object lists as JSON and read them back element by element,
 * including input that must be refused.
 */
#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <indiscan/DocumentTypes.hpp>
#include <indiscan/EvaluationExceptions.hpp>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"
#include "LogCapture.hpp"
#include "ManualClock.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::testing::CountingGenerator;
using zelvor::testing::FakeDocumentType;
using zelvor::testing::IndicatorSpec;
using zelvor::testing::LogCapture;
using zelvor::testing::makeContext;
using zelvor::testing::makeIndicators;
using zelvor::testing::ManualClock;

namespace {

// An arbitrary fixed start for ManualClock; the timeout tests depend only on offsets from it.
const std::time_t kStart = 1700000000;

// Objects with a name (code 'n'), an expensive hash (code 'h') and a size
// (code 's'), tested in that order.
FakeDocumentType::Ptr file(const std::string& name, int* hashes = nullptr) {
    FakeDocumentType::Ptr f = boost::make_shared<FakeDocumentType>(name);
    f->text('n', name)
        .computedText('h',
                      [name, hashes]() {
                          // The counter belongs to the caller and is reached through a plain
                          // pointer, so it must outlive the object. It counts computations across
                          // several files when they share one counter, which the per-object fetch
                          // counts cannot show.
                          if (hashes != nullptr) {
                              ++*hashes;
                          }
                          return "hash-of-" + name;
                      })
        .number('s', name.size());
    return f;
}

FakeDocumentType::List::Ptr files(const std::vector<std::string>& names) {
    FakeDocumentType::List::Ptr list = boost::make_shared<FakeDocumentType::List>();
    for (const std::string& name : names) {
        list->push_back(file(name));
    }
    return list;
}

// The printed lines of an indicator: its message first, then its hits.
std::vector<std::string> lines(const OpenIocIndicator::Ptr& indicator) {
    std::vector<std::string> out;
    const IndicatorResult::List::Ptr results = indicator->results();
    for (const IndicatorResult::Ptr& result : *results) {
        out.push_back(result->resultString());
    }
    return out;
}

typedef std::vector<std::string> Lines;

// The generator's calls() includes the request answered with an empty pointer, so a full pass over
// three objects counts as four calls.
void run(const EvaluationContext::Ptr& context, const OpenIocIndicator::List::Ptr& indicators,
         CountingGenerator<FakeDocumentType>& generator) {
    evaluateIndicatorsAgainstObjects<FakeDocumentType>(context, indicators, generator.generator());
}

}  // namespace

TEST(VectorBackedDocumentTypeGenerator, HandsOutTheListInOrderThenNothing) {
    VectorBackedDocumentTypeGenerator<FakeDocumentType> none(
        boost::make_shared<FakeDocumentType::List>());
    // An empty pointer marks the end, and asking again after the end must keep giving one.
    EXPECT_FALSE(none.nextItem());
    EXPECT_FALSE(none.nextItem());

    FakeDocumentType::List::Ptr two = files({"a", "b"});
    VectorBackedDocumentTypeGenerator<FakeDocumentType> generator(two);
    EXPECT_EQ((*two)[0], generator.nextItem());
    EXPECT_EQ((*two)[1], generator.nextItem());
    EXPECT_FALSE(generator.nextItem());
    EXPECT_FALSE(generator.nextItem());
}

TEST(CoreLoop, NothingToDoAsksForOneObjectAtMost) {
    FakeDocumentType::List::Ptr objects = files({"a", "b"});

    // No indicators.
    CountingGenerator<FakeDocumentType> first(objects);
    // The single request is made even though there is nothing to test; the object it returns is
    // dropped without being evaluated.
    run(makeContext(), makeIndicators({}), first);
    EXPECT_EQ(1u, first.calls());

    // Every indicator already done.
    OpenIocIndicator::List::Ptr done = makeIndicators({{"ab12cd34", {{'n', '0', "a"}}}});
    done->front()->markDone();
    CountingGenerator<FakeDocumentType> second(objects);
    run(makeContext(), done, second);
    EXPECT_EQ(1u, second.calls());
    EXPECT_FALSE(done->front()->hasHit());

    // No objects.
    OpenIocIndicator::List::Ptr open = makeIndicators({{"ab12cd34", {{'n', '0', "a"}}}});
    CountingGenerator<FakeDocumentType> empty(boost::make_shared<FakeDocumentType::List>());
    run(makeContext(), open, empty);
    EXPECT_EQ(1u, empty.calls());
    EXPECT_TRUE(lines(open->front()).empty());
    // Running out of objects does not close an indicator: it ends with no result lines and still
    // open.
    EXPECT_FALSE(open->front()->isMarkedDone());

    // Both earlier runs used this same list, so the sum covers the case without indicators and the
    // case with a finished one.
    EXPECT_EQ(0u, (*objects)[0]->evaluations() + (*objects)[1]->evaluations());
}

TEST(CoreLoop, StopOnFirstHitUnlessTurnedOff) {
    // Both settings must behave alike and close an indicator at its first hit. The run after this
    // loop passes "0", which lets hits accumulate.
    for (const std::string feature : {"", "1"}) {
        FakeDocumentType::List::Ptr objects = files({"x1", "x2", "y1", "y2"});
        OpenIocIndicator::List::Ptr indicators = makeIndicators({
            {"xxxxxxxx", {{'n', '2', "x"}}},
            {"yyyyyyyy", {{'n', '2', "y"}}},
        });
        CountingGenerator<FakeDocumentType> generator(objects);
        run(makeContext(zelvor::common::Clock::system(), feature), indicators, generator);

        EXPECT_EQ(Lines({"_H(xxxxxxxx):FakeDocumentType: x1"}), lines((*indicators)[0])) << feature;
        EXPECT_EQ(Lines({"_H(yyyyyyyy):FakeDocumentType: y1"}), lines((*indicators)[1]));
        EXPECT_TRUE((*indicators)[0]->isMarkedDone());
        // x1 was tested against both, x2 and y1 only against the open one;
        // once every indicator has hit, no further object is asked for.
        EXPECT_EQ(2u, (*objects)[0]->evaluations());
        EXPECT_EQ(1u, (*objects)[1]->evaluations());
        EXPECT_EQ(1u, (*objects)[2]->evaluations());
        EXPECT_EQ(0u, (*objects)[3]->evaluations());
        EXPECT_EQ(3u, generator.calls());
    }

    FakeDocumentType::List::Ptr objects = files({"x1", "x2", "y1"});
    OpenIocIndicator::List::Ptr indicators = makeIndicators({{"xxxxxxxx", {{'n', '2', "x"}}}});
    CountingGenerator<FakeDocumentType> generator(objects);
    // With "0" the indicator hits x1 and x2, misses y1 and is never closed, so the loop goes on to
    // the fourth request, which finds the list exhausted.
    run(makeContext(zelvor::common::Clock::system(), "0"), indicators, generator);
    EXPECT_EQ(Lines({"_H(xxxxxxxx):FakeDocumentType: x1", "_H(xxxxxxxx):FakeDocumentType: x2"}),
              lines(indicators->front()));
    EXPECT_FALSE(indicators->front()->isMarkedDone());
    EXPECT_EQ(4u, generator.calls());
}

TEST(CoreLoop, PropertiesFetchedOnlyWhenReadAndAtMostOnce) {
    int hashes = 0;
    FakeDocumentType::List::Ptr objects = boost::make_shared<FakeDocumentType::List>();
    objects->push_back(file("a.txt", &hashes));
    objects->push_back(file("b.txt", &hashes));
    // Three indicators read the name; two also the hash, one written with its
    // hash term first. The object's order decides: the name is tested first
    // and a failing name keeps the hash from being computed.
    OpenIocIndicator::List::Ptr indicators = makeIndicators({
        {"names001", {{'n', '2', ".txt"}}},
        {"hash0001", {{'h', '0', "hash-of-b.txt"}, {'n', '0', "b.txt"}}},
        {"hash0002", {{'n', '0', "b.txt"}, {'h', '3', "nothing"}}},
    });
    CountingGenerator<FakeDocumentType> generator(objects);
    // Stopping at the first hit is turned off so that names001 stays open after a.txt and reads
    // the name of b.txt as well.
    run(makeContext(zelvor::common::Clock::system(), "0"), indicators, generator);

    const FakeDocumentType& a = *(*objects)[0];
    const FakeDocumentType& b = *(*objects)[1];
    // For a.txt the name is read by three indicators but fetched once. Both hash indicators want
    // b.txt, fail on the name and never reach the hash.
    EXPECT_EQ(1u, a.fetches('n'));
    EXPECT_EQ(0u, a.fetches('h'));
    EXPECT_EQ(1u, b.fetches('n'));
    EXPECT_EQ(1u, b.fetches('h'));  // read by two indicators, computed once
    // No indicator has a term for the size, so it is not fetched from either object.
    EXPECT_EQ(0u, a.fetches('s') + b.fetches('s'));
    EXPECT_EQ(1, hashes);
    EXPECT_EQ(Lines({"_H(hash0001):FakeDocumentType: b.txt"}), lines((*indicators)[1]));
    // The '3' term is a negative one: it is met because hash-of-b.txt does not match "nothing".
    EXPECT_EQ(Lines({"_H(hash0002):FakeDocumentType: b.txt"}), lines((*indicators)[2]));
}

TEST(CoreLoop, TermsThatCannotBeEvaluatedBecomeOneMessage) {
    struct Case {
        std::string name;
        std::function<bool(const StringDocumentTypeProperty<false>::Ptr&)> fetch;
        std::string line;
        // Whether the error closes the indicator at the first object or leaves it open for b and
        // c.
        bool done;
        std::string log;
    };
    const Case cases[] = {
        {"not yet implemented",
         [](const StringDocumentTypeProperty<false>::Ptr&) {
             return throwNotYetImplementedFor("PeType");
         },
         "_U(ab12cd34):Indicator Item Not Yet Implemented: PeType", true,
         "Caught NotYetImplemneted error: Indicator Item Not Yet Implemented: PeType"},
        {"fatal",
         [](const StringDocumentTypeProperty<false>::Ptr&) -> bool {
             throw FatalEvaluationException("broken");
         },
         "_E(ab12cd34):broken", true, "Caught EvaluationException error: broken"},
        {"not terminal",
         [](const StringDocumentTypeProperty<false>::Ptr&) -> bool {
             throw EvaluationException(false, SEVERITY_INFO, "no hash without expensive");
         },
         "_I(ab12cd34):no hash without expensive", false,
         "Caught EvaluationException error: no hash without expensive"},
        {"other error",
         [](const StringDocumentTypeProperty<false>::Ptr&) -> bool {
             // An exception that is not one of the evaluation exceptions lands in the general
             // handler, which adds a warning and leaves the indicator open, since the next object
             // may be readable.
             throw std::runtime_error("unreadable");
         },
         "_W(ab12cd34):unreadable", false,
         "Caught unexpected evaluation error on indicator 'ab12cd34' : unreadable"},
    };
    for (const Case& c : cases) {
        FakeDocumentType::List::Ptr objects = boost::make_shared<FakeDocumentType::List>();
        for (const char* name : {"a", "b", "c"}) {
            FakeDocumentType::Ptr object = boost::make_shared<FakeDocumentType>(name);
            object->fetchedText('p', c.fetch);
            objects->push_back(object);
        }
        OpenIocIndicator::List::Ptr indicators = makeIndicators({{"ab12cd34", {{'p', '0', "x"}}}});
        CountingGenerator<FakeDocumentType> generator(objects);
        LogCapture log(Poco::Message::PRIO_INFORMATION);
        run(makeContext(), indicators, generator);  // the question does not fail

        // In the two cases that stay open the same message is added once for each of three
        // objects, yet a single line is expected: repeats must not pile up in the results.
        EXPECT_EQ(Lines({c.line}), lines(indicators->front())) << c.name;
        EXPECT_EQ(c.done, indicators->front()->isMarkedDone()) << c.name;
        // A terminal error ends the indicator at the first object; otherwise
        // every object is tried (and the property fetched again, as it stayed
        // unset).
        const unsigned tried = c.done ? 1 : 3;
        EXPECT_EQ(tried, log.count(c.log)) << c.name;
        unsigned fetched = 0;
        for (const FakeDocumentType::Ptr& object : *objects) {
            fetched += object->fetches('p');
        }
        EXPECT_EQ(tried, fetched) << c.name;
    }
}

TEST(CoreLoop, BadTermsAndUnknownCodesDoNotStopTheOtherIndicators) {
    FakeDocumentType::List::Ptr objects = files({"a", "bb", "ccc"});
    OpenIocIndicator::List::Ptr indicators = makeIndicators({
        {"condit01", {{'s', '2', "1"}}},                    // unsupported condition
        {"needle01", {{'s', '0', "one"}}},                  // needle that does not convert
        {"unknown1", {{'n', '0', "bb"}, {'q', '0', "?"}}},  // code the object does not hold
        {"fine0001", {{'s', '0', "3"}}},
    });
    CountingGenerator<FakeDocumentType> generator(objects);
    {
        // The bad needle logs an error for each object it meets; the threshold is set above that
        // level because those errors are expected here.
        LogCapture quiet(Poco::Message::PRIO_FATAL);
        run(makeContext(), indicators, generator);
    }

    EXPECT_EQ(
        Lines({"_W(condit01):Cannot evaluate because Unsupported condition for integer type"}),
        lines((*indicators)[0]));
    // An unsupported condition would fail the same way on the next object, so the indicator is
    // closed at once although its message is only a warning.
    EXPECT_TRUE((*indicators)[0]->isMarkedDone());

    // The bad needle is parsed again on each object; one message is kept.
    EXPECT_EQ(Lines({"_W(needle01):Invalid unsigned long long value: one"}),
              lines((*indicators)[1]));
    EXPECT_FALSE((*indicators)[1]->isMarkedDone());

    // Only the object that satisfies every known term reveals the unknown code.
    EXPECT_EQ(Lines({"_E(unknown1):Internal Error: One or more terms not implemented"}),
              lines((*indicators)[2]));

    EXPECT_EQ(Lines({"_H(fine0001):FakeDocumentType: ccc"}), lines((*indicators)[3]));
    // The needle indicator stays open, so every object was asked for; the
    // ended indicators were not tested again.
    EXPECT_EQ(4u, generator.calls());
    // Object a meets four indicators, and condit01 ends there. Object bb meets the other three,
    // and unknown1 ends because the name matches and only the unknown code is left. Object ccc
    // meets needle01 and fine0001, which makes two.
    EXPECT_EQ(4u, (*objects)[0]->evaluations());
    EXPECT_EQ(3u, (*objects)[1]->evaluations());
    EXPECT_EQ(2u, (*objects)[2]->evaluations());
}

TEST(CoreLoop, EndTimeStopsTheLoop) {
    // Already passed at the first object: nothing is evaluated.
    {
        auto clock = boost::make_shared<ManualClock>(kStart);
        EvaluationContext::Ptr context = makeContext(clock);
        // The end time equals the current time, and that already counts as reached: the limit is
        // inclusive.
        context->setEndTime(kStart);
        FakeDocumentType::List::Ptr objects = files({"a", "b"});
        OpenIocIndicator::List::Ptr indicators = makeIndicators({
            {"ab12cd34", {{'n', '0', "a"}}},
            {"warned01", {{'n', '0', "a"}}},
        });
        (*indicators)[1]->addMessageResult(SEVERITY_WARNING, "earlier");  // more severe: kept
        CountingGenerator<FakeDocumentType> generator(objects);
        LogCapture log(Poco::Message::PRIO_INFORMATION);
        run(context, indicators, generator);

        EXPECT_EQ(Lines({"_I(ab12cd34):Timeout reached"}), lines((*indicators)[0]));
        // The timeout message has information severity and does not displace the earlier warning,
        // but the timeout still closes this indicator.
        EXPECT_EQ(Lines({"_W(warned01):earlier"}), lines((*indicators)[1]));
        EXPECT_TRUE((*indicators)[0]->isMarkedDone() && (*indicators)[1]->isMarkedDone());
        EXPECT_EQ(1u, generator.calls());
        // The time is checked before the object's evaluate is called, so the object handed out is
        // left untouched.
        EXPECT_EQ(0u, (*objects)[0]->evaluations());
        // The timeout is raised separately for each open indicator on the first object, hence two
        // log entries. With both closed, no second object is requested.
        EXPECT_EQ(2u, log.count("Caught EvaluationException error: Timeout reached"));
    }
    // Passing during the run: the open indicators end on the next object,
    // what was found before stays.
    {
        auto clock = boost::make_shared<ManualClock>(kStart);
        EvaluationContext::Ptr context = makeContext(clock, "0");
        // Hits do not close the indicator in this run, because "0" turns that off; otherwise it
        // would be done after "a" and never meet the timeout.
        context->setEndTime(kStart + 10);
        FakeDocumentType::List::Ptr objects = files({"a", "b", "c", "d"});
        OpenIocIndicator::List::Ptr indicators = makeIndicators({{"ab12cd34", {{'n', '3', "z"}}}});
        VectorBackedDocumentTypeGenerator<FakeDocumentType> inner(objects);
        unsigned calls = 0;
        evaluateIndicatorsAgainstObjects<FakeDocumentType>(context, indicators, [&]() {
            // The clock has to move between two objects, so the generator is written out here.
            // Calls one and two return a and b, which both hit. The third moves the time to
            // exactly kStart + 10 and returns c, which is not evaluated, and d is never requested.
            if (++calls == 3) {
                clock->advance(10);  // the end time passes while "c" is produced
            }
            return inner.nextItem();
        });
        // The message is listed before the hits although it was added after them.
        EXPECT_EQ(Lines({"_I(ab12cd34):Timeout reached", "_H(ab12cd34):FakeDocumentType: a",
                         "_H(ab12cd34):FakeDocumentType: b"}),
                  lines(indicators->front()));
        EXPECT_EQ(3u, calls);
        EXPECT_EQ(0u, (*objects)[2]->evaluations());
    }
}

TEST(CoreLoop, HoldsOneObjectAtATime) {
    OpenIocIndicator::List::Ptr indicators = makeIndicators({{"ab12cd34", {{'n', '0', "never"}}}});
    boost::weak_ptr<FakeDocumentType> previous;
    unsigned made = 0;
    unsigned stillHeld = 0;
    evaluateIndicatorsAgainstObjects<FakeDocumentType>(makeContext(), indicators, [&]() {
        // Runs at the start of each request, when the loop must already have let go of the object
        // before. The weak pointer adds no ownership of its own, so an object still alive here is
        // being held elsewhere. On the first request nothing has been assigned yet, which also
        // reads as expired.
        if (!previous.expired()) {
            ++stillHeld;
        }
        if (made == 5) {
            return FakeDocumentType::Ptr();
        }
        // No file is named "never", so the indicator stays open and all five objects f0 to f4 are
        // produced before the empty pointer ends the run.
        FakeDocumentType::Ptr next = file("f" + std::to_string(made++));
        previous = next;
        return next;
    });
    EXPECT_EQ(5u, made);
    EXPECT_EQ(0u, stillHeld);
}

TEST(CoreLoop, GeneratorErrorsAndForeignExceptionsPassThrough) {
    OpenIocIndicator::List::Ptr indicators = makeIndicators({{"ab12cd34", {{'p', '0', "x"}}}});
    EXPECT_EQ("no more files", zelvor::testing::errorOf([&] {
                  evaluateIndicatorsAgainstObjects<FakeDocumentType>(
                      makeContext(), indicators, []() -> FakeDocumentType::Ptr {
                          // The lambda needs its explicit return type: its body only throws, and
                          // the deduced type would be void. The error comes from producing an
                          // object, outside the handlers around evaluation, so it reaches the
                          // caller and does not become a message on the indicator.
                          throw zelvor::common::Exception("no more files");
                      });
              }));

    FakeDocumentType::List::Ptr objects = boost::make_shared<FakeDocumentType::List>();
    objects->push_back(boost::make_shared<FakeDocumentType>("a"));
    objects->front()->fetchedText('p', [](const StringDocumentTypeProperty<false>::Ptr&) -> bool {
        throw 42;  // not a standard exception: not the loop's to handle
    });
    CountingGenerator<FakeDocumentType> generator(objects);
    // The indicator is reused from above and is still open, because the generator failed before
    // any object could be tested. The handlers end at std::exception, so a thrown int passes
    // through them.
    EXPECT_THROW(run(makeContext(), indicators, generator), int);
}

TEST(ObjectLists, SerializeAndDeserialize) {
    std::ostringstream empty;
    // The brackets are written by the array writer itself, so a list without objects still gives
    // valid JSON.
    serializeObjects<FakeDocumentType>(boost::make_shared<FakeDocumentType::List>(), empty);
    EXPECT_EQ("[]", empty.str());

    std::ostringstream two;
    serializeObjects<FakeDocumentType>(files({"a", "b\n\"c"}), two);
    // The comma is written before each object except the first, which leaves none at the end. The
    // newline and the quote in the second name must come out escaped.
    EXPECT_EQ("[{\"name\":\"a\"},{\"name\":\"b\\n\\\"c\"}]", two.str());

    std::istringstream back(two.str());
    FakeDocumentType::List::Ptr read =
        deserializeObjects<FakeDocumentType>(&FakeDocumentType::fromJson, back);
    ASSERT_EQ(2u, read->size());
    EXPECT_EQ("a", (*read)[0]->name());
    EXPECT_EQ("b\n\"c", (*read)[1]->name());

    std::istringstream none("[]");
    // An empty array yields an empty list, not an empty pointer: the result is dereferenced here
    // without a check.
    EXPECT_TRUE(deserializeObjects<FakeDocumentType>(&FakeDocumentType::fromJson, none)->empty());
}

// Elements are built one at a time; what the factory raises reaches the
// caller as it was raised, and nested values arrive whole.
TEST(ObjectLists, DeserializeHandsOutElementsAsTheyAreRead) {
    // The inner array and object close at depths greater than one, so they must not be taken for
    // finished elements. Only the brace that brings the depth back to one completes an element and
    // hands it on.
    std::istringstream nested("[{\"name\":\"a\",\"more\":[1,{\"x\":null}]},{\"name\":\"b\"}]");
    std::vector<std::string> seen;
    const auto noting = [&seen](Poco::JSON::Object::Ptr& json) {
        seen.push_back(json->getValue<std::string>("name"));
        if (json->has("more")) {
            EXPECT_EQ(2u, json->getArray("more")->size());
        }
        return FakeDocumentType::fromJson(json);
    };
    EXPECT_EQ(2u, deserializeObjects<FakeDocumentType>(noting, nested)->size());
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), seen);

    std::istringstream second("[{\"name\":\"a\"},{\"name\":\"b\"},{\"name\":\"c\"}]");
    int made = 0;
    const auto failingAtTheSecond = [&made](Poco::JSON::Object::Ptr& json) {
        // The parse stops at the second element, so made ends at 2 and c never reaches the
        // factory. The handler keeps the exception and it is raised again after the parser,
        // otherwise the caller would get the parser's error in place of "no second".
        if (++made == 2) {
            throw zelvor::common::Exception("no second");
        }
        return FakeDocumentType::fromJson(json);
    };
    EXPECT_EQ("no second", zelvor::testing::errorOf([&] {
                  deserializeObjects<FakeDocumentType>(failingAtTheSecond, second);
              }));
    EXPECT_EQ(2, made);
}

TEST(ObjectLists, DeserializeRefusesWhatIsNotAnArrayOfObjects) {
    const auto read = [](const std::string& text) {
        std::istringstream in(text);
        return deserializeObjects<FakeDocumentType>(&FakeDocumentType::fromJson, in);
    };
    // The message names the type that was found at the top: a lone object is built whole for this
    // purpose, and a lone number arrives as a 64-bit integer.
    EXPECT_EQ(std::string("Expected array during deserialize, not: ") +
                  typeid(Poco::JSON::Object::Ptr).name(),
              zelvor::testing::errorOf([&] { read("{\"name\":\"a\"}"); }));
    EXPECT_EQ(std::string("Expected array during deserialize, not: ") + typeid(Poco::Int64).name(),
              zelvor::testing::errorOf([&] { read("1"); }));
    // The valid first element does not save the call: the number after it cannot be cast to an
    // object, and the whole read fails.
    EXPECT_THROW(read("[{\"name\":\"a\"}, 1]"), Poco::BadCastException);
    // A null element is an empty variant, for which the library raises a different exception than
    // for a value of the wrong type, such as the inner array in the next check.
    EXPECT_THROW(read("[null]"), Poco::InvalidAccessException);
    EXPECT_THROW(read("[[]]"), Poco::BadCastException);
    // Here the text itself breaks off, so the handler has kept no failure and the parser's own
    // exception is passed on.
    EXPECT_THROW(read("[{\"name\":"), Poco::Exception);
}
