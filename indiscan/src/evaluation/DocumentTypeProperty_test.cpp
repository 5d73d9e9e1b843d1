/*
 * Checks the fetch protocol of document type properties: a callback runs on maybeFetch, must leave
 * the property set or null, and is not asked again after that. CountedString supplies the counted
 * callback for the lazy cases. Other tests build properties straight from values or text and check
 * when empty text turns into null, how numbers are converted, and that a failed conversion changes
 * nothing. The last test breaks the protocol on purpose and expects the process to exit.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <stdexcept>

#include <indiscan/DocumentTypeProperty.hpp>
#include <indiscan/EvaluationExceptions.hpp>

#include "ErrorOf.hpp"
#include "LogCapture.hpp"
#include "Logging.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::testing::errorOf;

namespace {

// A string property whose callback counts its calls and does what it is told.
struct CountedString {
    int calls = 0;
    StringDocumentTypeProperty<true>::Ptr property;

    // The callback captures this and reads property only when it runs, by which time the member
    // has been assigned. A copied or moved CountedString would leave the callback pointing at the
    // old object, so tests construct it in place.
    explicit CountedString(std::function<void(StringDocumentTypeProperty<true>&)> settle) {
        property = boost::make_shared<StringDocumentTypeProperty<true>>([this, settle]() {
            ++calls;
            settle(*property);
            return true;
        });
    }
};

}  // namespace

TEST(DocumentTypeProperty, FetchedOnceWhenItGetsAValue) {
    CountedString p([](StringDocumentTypeProperty<true>& s) { s = "abc"; });
    EXPECT_FALSE(p.property->isSet());
    EXPECT_EQ(0, p.calls);  // nothing is fetched until asked
    // The first pass runs the callback and the next two find the property set, so three rounds
    // still add up to one call.
    for (int i = 0; i < 3; ++i) {
        p.property->maybeFetch();
        ASSERT_TRUE(p.property->isSet());
        ASSERT_FALSE(p.property->isNull());
        EXPECT_EQ("abc", p.property->value());
    }
    EXPECT_EQ(1, p.calls);
}

TEST(DocumentTypeProperty, NullIsSettledAndNotFetchedAgain) {
    CountedString p([](StringDocumentTypeProperty<true>& s) { s.setNull(); });
    p.property->maybeFetch();
    p.property->maybeFetch();
    EXPECT_TRUE(p.property->isSet());
    EXPECT_TRUE(p.property->isNull());
    EXPECT_EQ(1, p.calls);

    // A value assigned later replaces null.
    *p.property = "x";
    EXPECT_FALSE(p.property->isNull());
    EXPECT_EQ("x", p.property->value());
}

TEST(DocumentTypeProperty, RaisingCallbackLeavesItUnsetAndRaisesEveryTime) {
    // The exception leaves the callback before anything is set, so the property stays unset and
    // the next maybeFetch calls again: two rounds, two calls.
    CountedString p([](StringDocumentTypeProperty<true>&) { throwNotYetImplementedFor("PeType"); });
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ("Indicator Item Not Yet Implemented: PeType",
                  errorOf([&] { p.property->maybeFetch(); }));
        EXPECT_FALSE(p.property->isSet());
    }
    EXPECT_EQ(2, p.calls);
    // The exception keeps its type on the way out.
    EXPECT_THROW(p.property->maybeFetch(), IndicatorItemNotYetImplemented);
}

TEST(DocumentTypeProperty, SharedFetchers) {
    {
        zelvor::testing::LogCapture log(Poco::Message::PRIO_INFORMATION);
        EXPECT_THROW(throwNotYetImplementedFor("ExportCount"), IndicatorItemNotYetImplemented);
        EXPECT_TRUE(log.contains("Throwing IndicatorItemNotYetImplemented for: ExportCount"));
    }
    {
        // The message is logged at information priority, below the threshold used here, so nothing
        // is captured although the exception is still raised.
        zelvor::testing::LogCapture quieter(Poco::Message::PRIO_WARNING);
        EXPECT_THROW(throwNotYetImplementedFor("ExportCount"), IndicatorItemNotYetImplemented);
        EXPECT_TRUE(quieter.messages().empty());
    }

    BoolDocumentTypeProperty<true>::Ptr flag;
    // The lambda must take flag by reference: the pointer is still empty when the lambda is
    // created and is filled by this assignment. A copy would hand notApplicable an empty pointer.
    flag = boost::make_shared<BoolDocumentTypeProperty<true>>(
        [&flag]() { return notApplicable(flag); });
    flag->maybeFetch();
    EXPECT_TRUE(flag->isNull());
}

TEST(DocumentTypeProperty, BuiltFromAValueIsSetAndNeverFetches) {
    // Their callback is fail_fetch, which would end the test program.
    DocumentTypeProperty<int> number(7);
    number.maybeFetch();
    EXPECT_EQ(7, number.value());

    UIntDocumentTypeProperty<true> pid(4242u);
    pid.maybeFetch();
    EXPECT_EQ(4242u, pid.value());

    StringDocumentTypeProperty<false> name("n");
    name.maybeFetch();
    EXPECT_EQ("n", name.value());
}

TEST(DocumentTypeProperty, EmptyTextIsNullOnlyWhereAsked) {
    StringDocumentTypeProperty<true> fromEmpty("");
    EXPECT_TRUE(fromEmpty.isSet());
    EXPECT_TRUE(fromEmpty.isNull());
    fromEmpty.assign("again");
    EXPECT_EQ("again", fromEmpty.value());
    fromEmpty.assign(std::string());
    EXPECT_TRUE(fromEmpty.isNull());

    StringDocumentTypeProperty<false> keepsEmpty(std::string(""));
    EXPECT_FALSE(keepsEmpty.isNull());
    EXPECT_EQ("", keepsEmpty.value());

    UTF8StringDocumentTypeProperty<true> utf8("");
    EXPECT_TRUE(utf8.isNull());
    UTF8StringDocumentTypeProperty<false> utf8Value("");
    EXPECT_FALSE(utf8Value.isNull());

    // Assignment through the base applies the subclass's rule.
    DocumentTypeProperty<std::string>& base = utf8Value;
    base = "x";
    EXPECT_EQ("x", utf8Value.value());
    StringDocumentTypeProperty<true> nullable("y");
    DocumentTypeProperty<std::string>& nullableBase = nullable;
    nullableBase = "";
    EXPECT_TRUE(nullable.isNull());
}

TEST(DocumentTypeProperty, UIntFromText) {
    EXPECT_TRUE(UIntDocumentTypeProperty<true>("").isNull());
    EXPECT_EQ(42u, UIntDocumentTypeProperty<true>("42").value());
    EXPECT_EQ(42u, UIntDocumentTypeProperty<true>(std::string("42")).value());
    // Read as a signed long and cut to 32 bits.
    EXPECT_EQ(4294967295u, UIntDocumentTypeProperty<true>("-1").value());
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1. In the same way -1 has its low 32 bits
    // set, which reads as 4294967295.
    EXPECT_EQ(1u, UIntDocumentTypeProperty<true>("4294967297").value());
    EXPECT_EQ("Invalid long value: x", errorOf([] { UIntDocumentTypeProperty<true>("x"); }));

    // A failed conversion leaves the property as it was.
    UIntDocumentTypeProperty<true> pid("5");
    // Leading digits are not enough: the trailing x makes the whole text invalid, and the 5 from
    // construction must survive.
    EXPECT_EQ("Invalid long value: 5x", errorOf([&] { pid.assign("5x"); }));
    EXPECT_EQ(5u, pid.value());
    pid.assign("");
    EXPECT_TRUE(pid.isNull());
    pid = 6u;
    EXPECT_EQ(6u, pid.value());
}

TEST(DocumentTypeProperty, ULongFromText) {
    EXPECT_TRUE(ULongDocumentTypeProperty<true>("").isNull());
    // This is 2^64 - 1, too large for a signed long, so the text has to be read as unsigned.
    // Unlike the 32-bit property, -1 is refused here and does not wrap.
    EXPECT_EQ(18446744073709551615ul,
              ULongDocumentTypeProperty<true>("18446744073709551615").value());
    EXPECT_EQ("Invalid unsigned long value: -1",
              errorOf([] { ULongDocumentTypeProperty<true>("-1"); }));

    ULongDocumentTypeProperty<true> kernelTime("");
    kernelTime.assign("12");
    EXPECT_EQ(12ul, kernelTime.value());
    kernelTime = 13ul;
    EXPECT_EQ(13ul, kernelTime.value());
}

// Reading a value that is not there, and a callback that settles nothing, are
// programming errors that end the program through the assertion handler.
TEST(DocumentTypePropertyDeathTest, BrokenProtocolStopsTheProgram) {
    // Called inside each death statement so that the child process sets up its own logging;
    // EXPECT_EXIT matches the expected text against what that child writes to stderr.
    const auto logged = []() {
        zelvor::common::setup_stderr_logging(zelvor::common::LOGGING_ERROR);
    };
    // value() does not fetch by itself: without a maybeFetch before it, it stops at its own
    // assertion, whatever the callback would do.
    EXPECT_EXIT(
        {
            logged();
            StringDocumentTypeProperty<true> unset([]() { return true; });
            unset.value();
        },
        ::testing::ExitedWithCode(1), "Attempt to fetch unset value");
    // Returning true does not count as settling; the property itself is checked once the callback
    // has returned.
    EXPECT_EXIT(
        {
            logged();
            StringDocumentTypeProperty<true> lazy([]() { return true; });
            lazy.maybeFetch();
        },
        ::testing::ExitedWithCode(1),
        "Fetch callback did not set \\(or set null\\) the expected property");
}
