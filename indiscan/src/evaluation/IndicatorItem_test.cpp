/*
 * Checks how one term, a condition code and a needle, is tested against a property of a document.
 * The helpers build a term and a property that is set, null or a list, and the tests pass both to
 * an item's evaluate or ask its value() for the parsed needle. The codes are '0' for is, '1' for
 * is not, '2' for contains and '3' for does not contain; '4' stands outside that range. Parsing
 * comes before any fetch, and the later tests count parses and fetches to hold the items to that
 * order and to one successful parse per term.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/IndicatorItem.hpp>

#include "ErrorOf.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::common::Vector;
using zelvor::testing::errorOf;

namespace {

// The 'x' is arbitrary: the items under test are called directly and read the condition and the
// needle of the term.
OpenIocField::Ptr field(char condition, const std::string& needle) {
    return boost::make_shared<OpenIocField>('x', condition, needle);
}

template <typename T>
typename DocumentTypeProperty<T>::Ptr valueOf(const T& value) {
    return boost::make_shared<DocumentTypeProperty<T>>(value);
}

// Unlike valueOf this starts from a fetch callback, and the null is put in place before an item
// sees the property.
template <typename T>
typename DocumentTypeProperty<T>::Ptr nullOf() {
    typename DocumentTypeProperty<T>::Ptr p =
        boost::make_shared<DocumentTypeProperty<T>>(&fail_fetch);
    p->setNull();
    return p;
}

// Copies the values into a new shared list, so an empty vector gives a property that is set to an
// empty list, which is a different case from a null one.
template <typename T>
typename DocumentTypeProperty<typename Vector<T>::Ptr>::Ptr listOf(const std::vector<T>& values) {
    typename Vector<T>::Ptr list = boost::make_shared<Vector<T>>();
    list->assign(values.begin(), values.end());
    return valueOf<typename Vector<T>::Ptr>(list);
}

// Term, item and property are new on each call, so no parsed needle or fetched value carries over
// from one case to the next.
bool matches(char condition, const std::string& needle, const std::string& value) {
    return StringIndicatorItem(field(condition, needle)).evaluate(valueOf<std::string>(value));
}

// What a term raises when its needle is bad; "no error" when it parses.
template <typename Item>
std::string parseError(char condition, const std::string& needle) {
    // The item is built outside errorOf, so only an error raised by value(), where the needle gets
    // parsed, is turned into text.
    Item item(field(condition, needle));
    return errorOf([&] { item.value(); });
}

}  // namespace

TEST(StringIndicatorItem, ComparesIgnoringAsciiCase) {
    struct Case {
        char condition;
        const char* needle;
        const char* value;
        bool expected;
    };
    // Each text here is shorter than eight bytes, so these cases run the byte-by-byte comparison.
    // In "aaab" the search for "aab" fails at start 0, on the third byte, and must go on to start
    // 1, the last possible one (4 - 3). '[' is 0x5B, one past 'Z'; a range one too wide would add
    // 0x20 and turn it into '{', 0x7B.
    const Case cases[] = {
        {'0', "ABC", "abc", true},
        {'0', "ABC", "ABC", true},
        {'0', "abc", "abcd", false},
        {'0', "", "", true},
        {'1', "ABC", "abc", false},
        {'1', "ABC", "abd", true},
        {'2', "b", "ABC", true},
        {'2', "BC", "abc", true},
        {'2', "bd", "abc", false},
        {'2', "abcd", "abc", false},  // needle longer than the text
        {'2', "", "abc", true},
        {'2', "aab", "aaab", true},  // a partial match must not skip the real one
        {'3', "b", "ABC", false},
        {'3', "z", "ABC", true},
        // Only ASCII letters change case; other bytes compare as they are.
        {'0', "\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89", true},
        {'0', "\xC3\xA9", "\xC3\x89", false},
        {'2', "[", "{", false},  // '[' is not an upper-case '{'
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, matches(c.condition, c.needle, c.value))
            << c.condition << " '" << c.needle << "' against '" << c.value << "'";
    }
}

// Covers the word-wise path, which needs at least eight bytes. One byte of the text and the same
// byte of the needle run through all 65536 pairs while the rest stays 'Q' against 'q', so that
// byte alone decides the result.
TEST(StringIndicatorItem, OnlyAsciiLettersFoldAtEveryPositionOfLongTexts) {
    // Long texts are compared several bytes at a time: every pair of bytes,
    // in a word of its own and in the last, overlapping one, must compare
    // as the byte-by-byte rule says.
    const auto lower = [](unsigned char c) {
        // States the folding rule a second time in its plainest form, independent of the word
        // arithmetic it is compared with.
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    // With length 9 the words cover bytes 0-7 and, overlapping, 1-8; with 20 they cover 0-7, 8-15
    // and 12-19. Position 3 therefore falls in a full word, and the last position only in the
    // overlapping one.
    for (const std::string::size_type length : {9u, 20u}) {
        for (const std::string::size_type at : {std::string::size_type(3), length - 1}) {
            std::string text(length, 'Q');
            std::string needle(length, 'q');
            // Counted instead of expected pair by pair, so a broken rule gives one failure per
            // length and position, not thousands.
            int mismatches = 0;
            for (int t = 0; t < 256; ++t) {
                for (int n = 0; n < 256; ++n) {
                    text[at] = static_cast<char>(t);
                    needle[at] = static_cast<char>(n);
                    // Both sides lower-cased, byte by byte.
                    const bool same = lower(static_cast<unsigned char>(t)) ==
                                      lower(static_cast<unsigned char>(n));
                    // The two bytes in front make "contains" find its match at start 2. It
                    // compares the first byte alone and the other n - 1 in words, here 8 or 19, so
                    // the tested byte sits elsewhere in its word than it does for "is".
                    if (matches('0', needle, text) != same ||
                        matches('2', needle, "x@" + text) != same) {
                        ++mismatches;
                    }
                }
            }
            EXPECT_EQ(0, mismatches) << "length " << length << " at " << at;
        }
    }
}

// Null is not the same as "different": the negated conditions fail on it too, so "is not" is not
// simply the opposite of "is".
TEST(IndicatorItem, NullPropertySatisfiesNoCondition) {
    for (char condition : {'0', '1', '2', '3'}) {
        EXPECT_FALSE(StringIndicatorItem(field(condition, "a")).evaluate(nullOf<std::string>()))
            << condition;
    }
    // Numbers and flags stop at '1', because parsing their needle throws for the other conditions.
    for (char condition : {'0', '1'}) {
        EXPECT_FALSE(UIntIndicatorItem(field(condition, "1")).evaluate(nullOf<unsigned int>()));
        EXPECT_FALSE(BoolIndicatorItem(field(condition, "1")).evaluate(nullOf<bool>()));
    }
}

// "Is" and "contains" need one element that matches; their negations need that no element does. So
// "is not b" fails on (a, b) although a differs, and on an empty list the plain conditions fail
// while the negated ones hold.
TEST(IndicatorItem, ListForms) {
    typedef Vector<std::string>::Ptr Strings;
    struct Case {
        char condition;
        const char* needle;
        bool onAB;     // the list (a, b)
        bool onEmpty;  // an empty list
    };
    const Case cases[] = {
        {'0', "b", true, false}, {'0', "c", false, false}, {'1', "b", false, true},
        {'1', "c", true, true},  {'2', "A", true, false},  {'2', "z", false, false},
        {'3', "a", false, true}, {'3', "z", true, true},
    };
    for (const Case& c : cases) {
        // One item serves all four properties, so a result must not depend on what was evaluated
        // before.
        StringIndicatorItem item(field(c.condition, c.needle));
        EXPECT_EQ(c.onAB, item.evaluate(listOf<std::string>({"a", "b"})))
            << c.condition << c.needle;
        EXPECT_EQ(c.onEmpty, item.evaluate(listOf<std::string>({}))) << c.condition << c.needle;
        // A null list, and a set property without a list, satisfy nothing.
        EXPECT_FALSE(item.evaluate(nullOf<Strings>()));
        EXPECT_FALSE(item.evaluate(valueOf<Strings>(Strings())));
    }

    // The same list rule for numbers and flags: in (1, 7) the 7 satisfies "is 7" and by itself
    // defeats "is not 7".
    UIntIndicatorItem is7(field('0', "7"));
    UIntIndicatorItem isNot7(field('1', "7"));
    EXPECT_TRUE(is7.evaluate(listOf<unsigned int>({1, 7})));
    EXPECT_FALSE(isNot7.evaluate(listOf<unsigned int>({1, 7})));
    EXPECT_TRUE(isNot7.evaluate(listOf<unsigned int>({1, 2})));
    EXPECT_FALSE(is7.evaluate(listOf<unsigned int>({})));
    EXPECT_TRUE(isNot7.evaluate(listOf<unsigned int>({})));
    EXPECT_TRUE(BoolIndicatorItem(field('0', "true")).evaluate(listOf<bool>({false, true})));
}

TEST(IndicatorItem, UnsupportedConditionEndsTheIndicator) {
    struct Case {
        std::string error;
        std::string expected;
    };
    // Each error is raised while the table is built. Strings and timestamps accept '0' to '3', so
    // '4' is the first bad code for them; numbers and flags accept only '0' and '1'.
    const Case cases[] = {
        {parseError<StringIndicatorItem>('4', "a"),
         "Cannot evaluate because Unsupported condition for string type"},
        {parseError<ISO8601IndicatorItem>('4', "a"),
         "Cannot evaluate because Unsupported condition for ISO8601 type"},
        {parseError<UInt64IndicatorItem>('2', "1"),
         "Cannot evaluate because Unsupported condition for integer type"},
        {parseError<ULongIndicatorItem>('3', "1"),
         "Cannot evaluate because Unsupported condition for integer type"},
        {parseError<LongIndicatorItem>('2', "1"),
         "Cannot evaluate because Unsupported condition for integer type"},
        {parseError<UIntIndicatorItem>('2', "1"),
         "Cannot evaluate because Unsupported condition for integer type"},
        {parseError<IntIndicatorItem>('2', "1"),
         "Cannot evaluate because Unsupported condition for integer type"},
        {parseError<BoolIndicatorItem>('2', "true"),
         "Cannot evaluate because Unsupported condition for boolean type"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, c.error);
    }
    // errorOf gives back only the text, so the exception is caught by type here to check that it
    // is terminal and a warning. FAIL() covers the case where value() returns normally.
    try {
        UIntIndicatorItem(field('2', "1")).value();
        FAIL() << "no error";
    } catch (const CannotEvaluateBecause& e) {
        EXPECT_TRUE(e.isTerminal());
        EXPECT_EQ(SEVERITY_WARNING, e.severity());
    }
}

// The limits are tried one step outside the type: 4294967296 is 2^32 and 2147483648 is 2^31. A
// negative needle for an unsigned type must be an error and not wrap round, as -1 would to
// 4294967295.
TEST(IndicatorItem, NeedleConversions) {
    EXPECT_EQ("Invalid unsigned integer value: -1", parseError<UIntIndicatorItem>('0', "-1"));
    EXPECT_EQ("Invalid unsigned integer value: 4294967296",
              parseError<UIntIndicatorItem>('0', "4294967296"));
    EXPECT_EQ(7u, UIntIndicatorItem(field('0', "+7")).value());
    EXPECT_TRUE(BoolIndicatorItem(field('0', "True")).value());
    EXPECT_FALSE(BoolIndicatorItem(field('0', "FALSE")).value());
    EXPECT_EQ("Invalid boolean value: yes", parseError<BoolIndicatorItem>('0', "yes"));
    EXPECT_EQ("Invalid unsigned long value: -2", parseError<ULongIndicatorItem>('1', "-2"));
    EXPECT_EQ("Invalid integer value: 2147483648", parseError<IntIndicatorItem>('0', "2147483648"));

    EXPECT_TRUE(IntIndicatorItem(field('0', "-5")).evaluate(valueOf<int>(-5)));
    EXPECT_FALSE(IntIndicatorItem(field('1', "-5")).evaluate(valueOf<int>(-5)));
    // Needs a long of 64 bits, since -9000000000 is below the 32-bit minimum of -2147483648.
    EXPECT_TRUE(LongIndicatorItem(field('0', "-9000000000")).evaluate(valueOf<long>(-9000000000L)));
    // The largest 64-bit value, 2^64 - 1, which a conversion through a signed type could not hold.
    EXPECT_TRUE(UInt64IndicatorItem(field('0', "18446744073709551615"))
                    .evaluate(valueOf<unsigned long long>(18446744073709551615ull)));
    EXPECT_TRUE(UInt64IndicatorItem(field('1', "0")).evaluate(valueOf<unsigned long long>(1)));
    EXPECT_TRUE(ULongIndicatorItem(field('0', "12")).evaluate(valueOf<unsigned long>(12)));
    // "0" reads as false, so "is not 0" holds for true.
    EXPECT_TRUE(BoolIndicatorItem(field('1', "0")).evaluate(valueOf<bool>(true)));
}

TEST(ISO8601IndicatorItem, TimestampsAreCheckedForEquality) {
    const std::string bad = "Date type does not appear to be expected ISO 8601 format";
    // Only the needle must fit the pattern with its capital T. The property is compared as text
    // without regard to case, so "t" and "z" still match.
    EXPECT_TRUE(ISO8601IndicatorItem(field('0', "2015-06-01T10:20:30Z"))
                    .evaluate(valueOf<std::string>("2015-06-01t10:20:30z")));
    // The final Z is optional in the pattern but counts in the comparison: the texts differ in
    // length, so "is not" holds although both show the same time.
    EXPECT_TRUE(ISO8601IndicatorItem(field('1', "2015-06-01T10:20:30"))
                    .evaluate(valueOf<std::string>("2015-06-01T10:20:30Z")));
    // The pattern must cover the whole needle: a missing time, a trailing x and a leading space
    // are each refused, for "is not" as well as for "is".
    EXPECT_EQ(bad, parseError<ISO8601IndicatorItem>('0', "2015-06-01"));
    EXPECT_EQ(bad, parseError<ISO8601IndicatorItem>('1', "2015-06-01T10:20:30Zx"));  // whole text
    EXPECT_EQ(bad, parseError<ISO8601IndicatorItem>('0', " 2015-06-01T10:20:30Z"));
    // A date part is fine for "contains".
    EXPECT_TRUE(ISO8601IndicatorItem(field('2', "2015-06"))
                    .evaluate(valueOf<std::string>("2015-06-01T10:20:30Z")));
    EXPECT_FALSE(ISO8601IndicatorItem(field('3', "2015-06"))
                     .evaluate(valueOf<std::string>("2015-06-01T10:20:30Z")));
}

TEST(IndicatorItem, NeedleParsedOnceBeforeAnyFetch) {
    // Counts parses; a needle of "bad" fails to parse.
    class CountingItem : public StringIndicatorItem {
    public:
        using StringIndicatorItem::StringIndicatorItem;
        void parseField() override {
            ++parses;
            if (_field->needle() == "bad") {
                throw zelvor::common::Exception("bad needle");
            }
            StringIndicatorItem::parseField();
        }
        int parses = 0;
    };
    int fetches = 0;
    // Declared before it is assigned, because the callback stores its value through this same
    // pointer. It is captured by reference and so sees the finished property when the fetch runs.
    StringDocumentTypeProperty<true>::Ptr property;
    property = boost::make_shared<StringDocumentTypeProperty<true>>([&]() {
        ++fetches;
        *property = "value";
        return true;
    });

    // The bad needle throws before the property is asked for its value, which is why fetches stays
    // at 0 after two attempts.
    CountingItem bad(field('0', "bad"));
    EXPECT_EQ("bad needle", errorOf([&] { bad.evaluate(property); }));
    // Not remembered as parsed: the next use parses (and fails) again.
    EXPECT_EQ("bad needle", errorOf([&] { bad.evaluate(property); }));
    EXPECT_EQ(2, bad.parses);
    EXPECT_EQ(0, fetches);

    // "ALU" is kept as "alu" and found inside "value". Three evaluations share one parse, kept
    // with the term, and one fetch, kept by the property.
    CountingItem good(field('2', "ALU"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(good.evaluate(property));
    }
    EXPECT_EQ(1, good.parses);
    EXPECT_EQ(1, fetches);
}

// An exception from the fetch callback reaches the caller of evaluate with its type intact, and
// the property does not count as set afterwards.
TEST(IndicatorItem, FetchErrorsPassThrough) {
    StringDocumentTypeProperty<true>::Ptr property =
        boost::make_shared<StringDocumentTypeProperty<true>>(
            []() { return throwNotYetImplementedFor("DllExportName"); });
    StringIndicatorItem item(field('0', "a"));
    EXPECT_THROW(item.evaluate(property), IndicatorItemNotYetImplemented);
    EXPECT_FALSE(property->isSet());
}

namespace {

// Counts its parses; otherwise a string term (or a date term).
template <typename Base>
class CountingItem : public Base {
public:
    // The counter belongs to the test and must outlive the item. It lies outside because the items
    // are short-lived and their parses are added up across objects.
    CountingItem(const OpenIocField::Ptr& term, int* parses) : Base(term), _parses(parses) {}
    void parseField() override {
        // Counted before the parse, so attempts that throw are included.
        ++*_parses;
        Base::parseField();
    }

private:
    int* _parses;
};

}  // namespace

TEST(IndicatorItem, TermIsParsedOncePerEvaluationByEachKindOfItem) {
    // An item is made per object; the term keeps what the first one parsed.
    const OpenIocField::Ptr term = field('0', "2015-06-01T10:20:30Z");
    int stringParses = 0;
    for (const std::string value : {"2015-06-01t10:20:30z", "other", "2015-06-01T10:20:30Z"}) {
        CountingItem<StringIndicatorItem> item(term, &stringParses);
        EXPECT_EQ(value != "other", item.evaluate(valueOf<std::string>(value))) << value;
        // Also holds for the second and third item, which did not parse: they read the lowered
        // needle that the first one left with the term.
        EXPECT_EQ("2015-06-01t10:20:30z", item.value());
    }
    EXPECT_EQ(1, stringParses);

    // Another kind of item parses the term by its own rules, once as well.
    int dateParses = 0;
    // The string items have already parsed this term, yet the count must reach 1: their result may
    // not stand in for the timestamp check.
    for (int object = 0; object < 2; ++object) {
        EXPECT_TRUE(CountingItem<ISO8601IndicatorItem>(term, &dateParses)
                        .evaluate(valueOf<std::string>("2015-06-01T10:20:30z")));
    }
    EXPECT_EQ(1, dateParses);
    // The failed timestamp parse must not spoil the term for other kinds of item, so the string
    // item still accepts the same needle.
    const OpenIocField::Ptr notADate = field('0', "2015-06-01");
    EXPECT_EQ("Date type does not appear to be expected ISO 8601 format",
              errorOf([&] { ISO8601IndicatorItem(notADate).value(); }));
    EXPECT_TRUE(StringIndicatorItem(notADate).evaluate(valueOf<std::string>("2015-06-01")));

    // A needle that fails is parsed again, and fails again, on the next object.
    const OpenIocField::Ptr bad = field('0', "2015-06");
    int badParses = 0;
    for (int object = 0; object < 2; ++object) {
        CountingItem<ISO8601IndicatorItem> item(bad, &badParses);
        EXPECT_EQ("Date type does not appear to be expected ISO 8601 format",
                  errorOf([&] { item.evaluate(valueOf<std::string>("2015-06")); }));
    }
    EXPECT_EQ(2, badParses);
}
