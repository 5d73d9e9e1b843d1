/*
 * Checks how registry items are compared with indicator terms, using items built in memory so that
 * no real registry is needed. Small helpers make value and key items in the shapes the walk
 * produces, and one of them runs a single indicator on an item and folds the result into a short
 * text that the tables compare. Hive and type terms rely on lookup tables, which the fixture
 * builds before each of its tests. The plain tests cover the conversion of raw data to text and
 * the trimming of key paths, which need no such tables.
 */
#include <indiscan/RegistryItem.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <indiscan/EvaluationExceptions.hpp>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"

using namespace zelvor::indiscan::sensor;
using namespace zelvor::indiscan::sensor::registryitem;
using zelvor::testing::errorOf;
using zelvor::testing::FieldSpec;

namespace {

// Raw value data in the byte order of the registry, lowest byte first: {1, 0, 0, 0} as a dword is
// 1.
typedef std::vector<unsigned char> Bytes;

// UTF-16LE bytes of the text, with a terminating NUL unit.
Bytes utf16z(const std::u16string& text) {
    Bytes bytes;
    for (char16_t unit : text) {
        // The low byte goes first, so U+00E9 becomes E9 00.
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// A value item as the walk makes it, with both counts 0. Empty data is passed as a null pointer
// with length 0, the same form a key item has.
RegistryItem::Ptr value(const std::string& keyPath, const std::string& name, unsigned int type,
                        const Bytes& data, uint32_t hive = HIVE_HKEY_LOCAL_MACHINE) {
    return RegistryItem::make(data.empty() ? nullptr : data.data(), data.size(), name, keyPath,
                              type, hive, 0, 0);
}

RegistryItem::Ptr textValue(const std::string& keyPath, const std::string& name,
                            const std::u16string& text, uint32_t hive = HIVE_HKEY_LOCAL_MACHINE) {
    return value(keyPath, name, REG_SZ, utf16z(text), hive);
}

// A key item as the walk makes it: no data, an empty name and type 0. Only here can the counts be
// other than 0.
RegistryItem::Ptr key(const std::string& keyPath, uint32_t hive = HIVE_HKEY_LOCAL_MACHINE,
                      unsigned int subKeys = 0, unsigned int values = 0) {
    return RegistryItem::make(nullptr, 0, "", keyPath, 0, hive, subKeys, values);
}

// What one indicator of the given fields gives on the item through the core
// loop's guard: "hit", "none", or the message line.
std::string outcome(RegistryItem& item, const std::vector<FieldSpec>& fields) {
    // Each field is a term code, a condition and a needle. Condition '0' is "is", '1' "is not",
    // '2' "contains" and '3' "does not contain"; the fields of one indicator must all hold for a
    // hit.
    OpenIocIndicator::Ptr indicator = zelvor::testing::makeIndicator({"regtest0", fields});
    evaluateIndicatorAgainstObject(item, zelvor::testing::makeContext(), indicator);
    // The message is looked at first, so a warning can never pass for a plain "none" in the
    // tables.
    if (indicator->hasMessage()) {
        return indicator->message()->resultString();
    }
    return indicator->hasHit() ? "hit" : "none";
}

class RegistryItemTest : public ::testing::Test {
protected:
    // Resolving a hive or type name reads these tables, so they must exist before the first term
    // is evaluated.
    void SetUp() override { RegistryItemLookups::build(); }
};

}  // namespace

// Only strings, dwords and qwords have a text; other types give an empty one even if their bytes
// could be read as characters. Numbers are unsigned decimal, so eight FF bytes give
// 18446744073709551615 and not -1.
TEST(RegistryData, BytesToText) {
    // Strings tolerate damage: text ends at the first NUL or at the end of the data, an odd last
    // byte is dropped, and so is a lone surrogate. Numbers need their full width: three bytes give
    // no dword, while {2, 1, 0, 0, 9, 9} uses the first four, 2 + 1 * 256 = 258.
    const struct {
        const char* label;
        unsigned int type;
        Bytes data;
        std::string text;
    } cases[] = {
        {"empty", REG_SZ, {}, ""},
        {"sz", REG_SZ, utf16z(u"Run"), "Run"},
        {"expand sz not expanded", REG_EXPAND_SZ, utf16z(u"%SystemRoot%\\x"), "%SystemRoot%\\x"},
        {"sz without NUL", REG_SZ, {'a', 0, 'b', 0}, "ab"},
        {"odd length", REG_SZ, {'a', 0, 'b', 0, 'c'}, "ab"},
        {"embedded NUL", REG_SZ, {'a', 0, 0, 0, 'b', 0}, "a"},
        {"lone surrogate", REG_SZ, {'a', 0, 0x00, 0xD8, 'b', 0}, "ab"},
        {"non-ASCII", REG_SZ, utf16z(u"caf\u00e9"), "caf\xc3\xa9"},
        {"dword", REG_DWORD, {1, 0, 0, 0}, "1"},
        {"dword largest", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
        {"dword longer data", REG_DWORD, {2, 1, 0, 0, 9, 9}, "258"},
        {"short dword", REG_DWORD, {1, 0, 0}, ""},
        {"qword", REG_QWORD, Bytes(8, 0xFF), "18446744073709551615"},
        {"short qword", REG_QWORD, Bytes(7, 0xFF), ""},
        {"binary", REG_BINARY, {'a', 0, 'b', 0}, ""},
        {"big endian dword", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}, ""},
        {"multi sz", REG_MULTI_SZ, utf16z(u"a"), ""},
        {"key", 0, {}, ""},
        {"unnamed type", 42, {'a', 0}, ""},
    };
    for (const auto& c : cases) {
        const RegistryData data(c.data.empty() ? nullptr : c.data.data(), c.data.size(), c.type);
        // The comparable text and the display text must agree when no other type is asked for.
        EXPECT_EQ(c.text, data.asUTF8Comparable()) << c.label;
        EXPECT_EQ(c.text, data.toStr()) << c.label;
        EXPECT_EQ(c.type, data.type()) << c.label;
    }
    const Bytes one = {1, 0, 0, 0};
    const RegistryData binary(one.data(), one.size(), REG_BINARY);
    // The argument overrides the stored type for this one reading: the same four bytes are "1" as
    // a dword but have no text as binary.
    EXPECT_EQ("1", binary.toStr(REG_DWORD));
    EXPECT_EQ("", binary.asUTF8Comparable());

    // Built from text, as for the needle of a term, the object has no bytes and no registry type,
    // yet it compares through the same call as real data.
    const RegistryData needle("Some Text");
    EXPECT_EQ(static_cast<unsigned int>(REGTYPE_UNKNOWN), needle.type());
    EXPECT_EQ("Some Text", needle.asUTF8Comparable());
    EXPECT_TRUE(needle.data().empty());
}

TEST_F(RegistryItemTest, HiveNamesAndNumbers) {
    const struct {
        const char* text;
        uint32_t hive;
    } cases[] = {
        {"HKLM", HIVE_HKEY_LOCAL_MACHINE},       {"hkey_local_machine", HIVE_HKEY_LOCAL_MACHINE},
        {"0x80000002", HIVE_HKEY_LOCAL_MACHINE}, {"80000002", HIVE_HKEY_LOCAL_MACHINE},
        {"HKCR", HIVE_HKEY_CLASSES_ROOT},        {"hkey_classes_root", HIVE_HKEY_CLASSES_ROOT},
        {"0X80000000", HIVE_HKEY_CLASSES_ROOT},  {"hkcu", HIVE_HKEY_CURRENT_USER},
        {"HKEY_USERS", HIVE_HKEY_USERS},         {"80000003", HIVE_HKEY_USERS},
        {"HkCc", HIVE_HKEY_CURRENT_CONFIG},      {"0x80000005", HIVE_HKEY_CURRENT_CONFIG},
    };
    // Names match in short and long form without regard to case, and numbers are read as
    // hexadecimal with or without "0x".
    for (const auto& c : cases) {
        EXPECT_EQ(c.hive, RegistryItemLookups::resolveHiveLookup(c.text)) << c.text;
    }
    // Input is taken as it stands: a leading blank or a trailing backslash is enough to refuse it.
    // 0x80000004 is refused too, although it lies between accepted numbers.
    for (const char* bad : {"HKPD", "0x80000004", "80000004", "", " HKLM", "HKLM\\", "software"}) {
        EXPECT_EQ("Cannot evaluate because Illegal or unsupported hive value",
                  errorOf([bad] { RegistryItemLookups::resolveHiveLookup(bad); }))
            << bad;
    }
    EXPECT_EQ("HKLM", RegistryItemLookups::resolveHiveName(HIVE_HKEY_LOCAL_MACHINE));
    EXPECT_EQ("HKU", RegistryItemLookups::resolveHiveName(HIVE_HKEY_USERS));
    EXPECT_EQ("????", RegistryItemLookups::resolveHiveName(0x80000004u));
    // Type names are stricter than hive names: case matters and blanks are not trimmed. A failure
    // is reported by REGTYPE_UNKNOWN, not by an exception.
    EXPECT_EQ(REG_QWORD, RegistryItemLookups::resolveRegType("REG_QWORD"));
    EXPECT_EQ(REGTYPE_UNKNOWN, RegistryItemLookups::resolveRegType("reg_qword"));
    EXPECT_EQ(REGTYPE_UNKNOWN, RegistryItemLookups::resolveRegType(" REG_SZ"));
}

TEST_F(RegistryItemTest, HiveTerms) {
    RegistryItem::Ptr machine = key("Software", HIVE_HKEY_LOCAL_MACHINE);
    RegistryItem::Ptr classes = key("Software", HIVE_HKEY_CLASSES_ROOT);
    for (const char* needle : {"hkey_local_machine", "HKLM", "0x80000002", "80000002"}) {
        // A hive is compared as a number after the needle is resolved, so "contains" means the
        // same as "is", whichever spelling was used.
        for (const char condition : {'0', '2'}) {
            EXPECT_EQ("hit", outcome(*machine, {{'6', condition, needle}})) << needle;
            EXPECT_EQ("none", outcome(*classes, {{'6', condition, needle}})) << needle;
        }
        // In the same way "does not contain" equals "is not": it fails on the same hive and holds
        // on another one.
        for (const char condition : {'1', '3'}) {
            EXPECT_EQ("none", outcome(*machine, {{'6', condition, needle}})) << needle;
            EXPECT_EQ("hit", outcome(*classes, {{'6', condition, needle}})) << needle;
        }
    }
    // A needle that names no hive becomes a warning on the indicator, because the guard turns the
    // exception into a message.
    EXPECT_EQ("_W(regtest0):Cannot evaluate because Illegal or unsupported hive value",
              outcome(*machine, {{'6', '0', "HKPD"}}));
    EXPECT_EQ("_W(regtest0):Cannot evaluate because Unsupported condition",
              outcome(*machine, {{'6', '4', "HKLM"}}));
}

TEST_F(RegistryItemTest, TypeTerms) {
    RegistryItem::Ptr sz = textValue("Software", "Name", u"x");
    RegistryItem::Ptr dword = value("Software", "Count", REG_DWORD, {1, 0, 0, 0});
    // A key item has type 0, which no type name stands for. That is why "is" fails on it and "is
    // not" holds in the table below.
    RegistryItem::Ptr keyItem = key("Software");
    // One column per item. An unknown type name warns on all three, since it is the needle that is
    // wrong; a bad condition does the same, with a wording that differs from the one for hives.
    const struct {
        char condition;
        const char* needle;
        const char* onSz;
        const char* onDword;
        const char* onKey;
    } cases[] = {
        {'0', "REG_SZ", "hit", "none", "none"},
        {'2', "REG_SZ", "hit", "none", "none"},
        {'1', "REG_SZ", "none", "hit", "hit"},
        {'3', "REG_SZ", "none", "hit", "hit"},
        {'0', "REG_DWORD", "none", "hit", "none"},
        {'0', "reg_sz", "_W(regtest0):Unknown value type specified",
         "_W(regtest0):Unknown value type specified", "_W(regtest0):Unknown value type specified"},
        {'5', "REG_SZ", "_W(regtest0):Cannot evaluate because Unexpected condition",
         "_W(regtest0):Cannot evaluate because Unexpected condition",
         "_W(regtest0):Cannot evaluate because Unexpected condition"},
    };
    for (const auto& c : cases) {
        const std::vector<FieldSpec> fields = {{'5', c.condition, c.needle}};
        EXPECT_EQ(c.onSz, outcome(*sz, fields)) << c.condition << c.needle;
        EXPECT_EQ(c.onDword, outcome(*dword, fields)) << c.condition << c.needle;
        EXPECT_EQ(c.onKey, outcome(*keyItem, fields)) << c.condition << c.needle;
    }
}

TEST_F(RegistryItemTest, ValueNameValueAndKeyPathTerms) {
    RegistryItem::Ptr run = textValue("Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                      "Updater", u"C:\\Temp\\Evil.exe");
    RegistryItem::Ptr dword = value("SOFTWARE\\vendor", "Enabled", REG_DWORD, {1, 0, 0, 0});
    // The key has 2 sub-keys and 3 values, distinct numbers so that mixing up the two count terms
    // would show.
    RegistryItem::Ptr keyItem = key("SOFTWARE\\vendor", HIVE_HKEY_LOCAL_MACHINE, 2, 3);
    // Data compares without case, both for a part of the text and for the whole of it.
    EXPECT_EQ("hit", outcome(*run, {{'1', '2', "evil.EXE"}}));
    EXPECT_EQ("hit", outcome(*run, {{'1', '0', "c:\\temp\\evil.exe"}}));
    EXPECT_EQ("none", outcome(*run, {{'1', '3', "evil"}}));
    // Numeric data is compared through its decimal text, so the needle is "1" and not the bytes.
    EXPECT_EQ("hit", outcome(*dword, {{'1', '0', "1"}}));
    EXPECT_EQ("hit", outcome(*run, {{'2', '0', "UPDATER"}}));
    EXPECT_EQ("none", outcome(*run, {{'2', '1', "updater"}}));
    // A key item has no value name: every value-name term fails on it.
    EXPECT_EQ("none", outcome(*keyItem, {{'2', '1', "anything"}}));
    // The negated terms fail as well: a missing name is not treated as an empty one, which would
    // differ from "anything" and give a hit.
    EXPECT_EQ("none", outcome(*keyItem, {{'2', '3', "anything"}}));
    // Key paths lose their outer backslashes and compare without case.
    EXPECT_EQ("hit", outcome(*dword, {{'4', '0', "\\Software\\Vendor\\"}}));
    EXPECT_EQ("hit", outcome(*keyItem, {{'4', '0', "software\\vendor"}}));
    // The needle loses both leading backslashes and then equals the path, so "is not" fails. Left
    // untrimmed, it would have counted as different.
    EXPECT_EQ("none", outcome(*keyItem, {{'4', '1', "\\\\software\\vendor"}}));
    EXPECT_EQ("hit", outcome(*run, {{'4', '2', "currentversion\\run"}}));
    EXPECT_EQ("_W(regtest0):Cannot evaluate because Unsupported condition for string type",
              outcome(*run, {{'4', '9', "run"}}));
    // Counts: "is" and "is not" only; a value's counts are 0.
    EXPECT_EQ("hit", outcome(*keyItem, {{'8', '0', "2"}, {'9', '0', "3"}}));
    // The value item reports 0 and 0, so "is 0" holds for the sub-keys and "is not 3" for the
    // values.
    EXPECT_EQ("hit", outcome(*dword, {{'8', '0', "0"}, {'9', '1', "3"}}));
    EXPECT_EQ("_W(regtest0):Cannot evaluate because Unsupported condition for integer type",
              outcome(*keyItem, {{'8', '2', "2"}}));
    // A user-name term only asks for the users' hive.
    RegistryItem::Ptr user = key("S-1-5-21-1\\Software", HIVE_HKEY_USERS);
    // The hive alone decides, not the name, so "is" and "is not" both hold. Matching the account
    // is left to the choice of start points, not to the item.
    EXPECT_EQ("hit", outcome(*user, {{'7', '0', "nobody"}}));
    EXPECT_EQ("hit", outcome(*user, {{'7', '1', "nobody"}}));
    // In another hive the term fails whatever the name is.
    EXPECT_EQ("none", outcome(*keyItem, {{'7', '0', "nobody"}}));
}

// The term looks at value name, data and key path together. For a negated condition all three must
// hold, so one place that contains the needle is enough to fail it.
TEST_F(RegistryItemTest, TextTermIsAnyOfThreeWhenPositiveAndAllOfThreeWhenNegated) {
    // Name "Updater", data "c:\apps\updater.exe", key path Software\Run.
    RegistryItem::Ptr item = textValue("Software\\Run", "Updater", u"c:\\apps\\updater.exe");
    RegistryItem::Ptr keyItem = key("Software\\Run");
    // A key item takes part with its key path only. Since the name comparison fails on it under
    // every condition, a negated text term can never hit a key, as the "nowhere" and "other" rows
    // show.
    const struct {
        char condition;
        const char* needle;
        const char* onValue;
        const char* onKey;
    } cases[] = {
        {'2', "updater", "hit", "none"},           // name and data
        {'2', "apps", "hit", "none"},              // data only
        {'2', "run", "hit", "hit"},                // key path only
        {'2', "nowhere", "none", "none"},          // none of them
        {'0', "updater", "hit", "none"},           // the name equals it
        {'0', "software\\run", "hit", "hit"},      // the key path equals it
        {'0', "\\software\\run\\", "hit", "hit"},  // as a key path, stripped
        {'3', "nowhere", "hit", "none"},           // all three hold; a key has no name
        {'3', "apps", "none", "none"},             // the data contains it
        {'3', "run", "none", "none"},              // the key path contains it
        {'1', "updater", "none", "none"},          // the name equals it
        {'1', "other", "hit", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.onValue, outcome(*item, {{'0', c.condition, c.needle}}))
            << c.condition << " " << c.needle;
        EXPECT_EQ(c.onKey, outcome(*keyItem, {{'0', c.condition, c.needle}}))
            << c.condition << " " << c.needle;
    }
}

// A full path is cut at its first backslash into hive and key path, and the condition is put to
// each part separately; both must hold. Negation is therefore stricter than "some other path":
// hive and key path must both differ.
TEST_F(RegistryItemTest, FullPathTermPerCondition) {
    RegistryItem::Ptr vendor = key("Software\\Vendor", HIVE_HKEY_LOCAL_MACHINE);
    RegistryItem::Ptr sub = key("Software\\Vendor\\Sub", HIVE_HKEY_LOCAL_MACHINE);
    RegistryItem::Ptr otherKey = key("Other", HIVE_HKEY_LOCAL_MACHINE);
    RegistryItem::Ptr userOther = key("Other", HIVE_HKEY_CURRENT_USER);
    RegistryItem::Ptr userVendor = key("Software\\Vendor", HIVE_HKEY_CURRENT_USER);
    // Split into the hive HKLM and the key path software\vendor, which match the items' paths
    // without regard to case.
    const char* const needle = "HKLM\\software\\vendor";
    // For the Sub key "contains" holds, since its path includes software\vendor, while "is" fails
    // on the path and both negations fail on the hive. Only the item that differs in both parts
    // passes the negated conditions.
    const struct {
        RegistryItem::Ptr item;
        const char* is;
        const char* isNot;
        const char* contains;
        const char* doesNotContain;
    } cases[] = {
        {vendor, "hit", "none", "hit", "none"},
        {sub, "none", "none", "hit", "none"},
        {otherKey, "none", "none", "none", "none"},  // the hive part fails the negations
        {userOther, "none", "hit", "none", "hit"},
        {userVendor, "none", "none", "none", "none"},  // the key-path part fails
    };
    for (const auto& c : cases) {
        const std::string label = c.item->toStr();
        EXPECT_EQ(c.is, outcome(*c.item, {{'3', '0', needle}})) << label;
        EXPECT_EQ(c.isNot, outcome(*c.item, {{'3', '1', needle}})) << label;
        EXPECT_EQ(c.contains, outcome(*c.item, {{'3', '2', needle}})) << label;
        EXPECT_EQ(c.doesNotContain, outcome(*c.item, {{'3', '3', needle}})) << label;
        // Asked directly, without an indicator or its guard, the item must give the same answer as
        // the term does.
        EXPECT_EQ(c.is, c.item->evaluateForPath(zelvor::testing::makeContext(),
                                                boost::make_shared<OpenIocField>('3', '0', needle))
                            ? std::string("hit")
                            : std::string("none"))
            << label;
    }
    // A needle without a hive takes its first component as the hive.
    EXPECT_EQ("_W(regtest0):Cannot evaluate because Illegal or unsupported hive value",
              outcome(*vendor, {{'3', '0', "software\\vendor"}}));
    // Just a hive: the hive root's items.
    EXPECT_EQ("hit", outcome(*key("", HIVE_HKEY_LOCAL_MACHINE), {{'3', '0', "hklm"}}));
}

TEST_F(RegistryItemTest, TermOrderAndUnknownCodes) {
    // Terms are evaluated in a fixed order of their codes, not in the order the indicator lists
    // them; the lists below put the bad term first to show this.
    RegistryItem::Ptr item = textValue("Software\\Run", "Updater", u"x");
    // A failing term silences a bad one later in the order ('6' comes before '5').
    EXPECT_EQ("none", outcome(*item, {{'5', '0', "reg_sz"}, {'6', '0', "HKCR"}}));
    // With the hive term holding, evaluation goes on to the type term, and its bad needle now
    // gives the warning.
    EXPECT_EQ("_W(regtest0):Unknown value type specified",
              outcome(*item, {{'5', '0', "reg_sz"}, {'6', '0', "HKLM"}}));
    // An unknown code shows only once every known term holds, as a warning.
    EXPECT_EQ("none", outcome(*item, {{'Z', '0', "x"}, {'2', '0', "other"}}));
    // The unknown code stands first in the list but is reported last, after the value name has
    // matched. Warning earlier would report indicators that could not have matched this item
    // anyway.
    EXPECT_EQ("_W(regtest0):One or more terms not implemented",
              outcome(*item, {{'Z', '0', "x"}, {'2', '0', "updater"}}));
    // No fields: every item matches.
    EXPECT_EQ("hit", outcome(*item, {}));
}

TEST_F(RegistryItemTest, UnknownCodeLeavesTheIndicatorOpenForTheNextItem) {
    // Both items satisfy the key path term, so the unknown code is reached on each of them, not
    // just on the first.
    const RegistryItem::List::Ptr items = boost::make_shared<RegistryItem::List>();
    items->push_back(textValue("Software\\Run", "Updater", u"x"));
    items->push_back(textValue("Software\\Run", "Other", u"x"));
    OpenIocIndicator::List::Ptr indicators = zelvor::testing::makeIndicators(
        {{"unknown0", {{'Z', '0', "x"}, {'4', '0', "software\\run"}}}});
    VectorBackedDocumentTypeGenerator<RegistryItem> generator(items);
    // Counts the calls for an item, since the count shows whether the loop stopped early.
    unsigned asked = 0;
    evaluateIndicatorsAgainstObjects<RegistryItem>(zelvor::testing::makeContext(), indicators,
                                                   [&generator, &asked]() {
                                                       ++asked;
                                                       return generator.nextItem();
                                                   });
    EXPECT_EQ(3u, asked);  // both items and the end
    // A warning is not a hit: the indicator stays open, and the second item is still evaluated
    // against it.
    EXPECT_FALSE(indicators->front()->isMarkedDone());
    EXPECT_EQ("_W(unknown0):One or more terms not implemented",
              indicators->front()->message()->resultString());
}

TEST_F(RegistryItemTest, ItemTextAndShape) {
    // The text is hive and key path; a value adds a blank, its name, a colon and its data as text.
    EXPECT_EQ("RegistryItem: HKLM\\SOFTWARE\\Vendor", key("SOFTWARE\\Vendor")->toStr());
    EXPECT_EQ("RegistryItem: HKLM\\SOFTWARE\\Vendor Enabled:1",
              value("SOFTWARE\\Vendor", "Enabled", REG_DWORD, {1, 0, 0, 0})->toStr());
    // At a hive root the key path is empty but the separating backslash remains.
    EXPECT_EQ("RegistryItem: HKU\\", key("", HIVE_HKEY_USERS)->toStr());
    // Binary data has no text form, so nothing follows the colon.
    EXPECT_EQ("RegistryItem: HKLM\\Run Blob:", value("Run", "Blob", REG_BINARY, {1, 2})->toStr());
    RegistryItem::Ptr item = value("Run", "", REG_SZ, utf16z(u"default"));
    // An empty name is stored as null, which makes name terms fail on the default value as they do
    // on a key.
    EXPECT_TRUE(item->ValueName->isNull());  // the unnamed default value
    EXPECT_FALSE(item->KeyPath->isNull());
    // The key path is treated differently: empty means the hive root and is a real value, not
    // null.
    EXPECT_EQ("", key("")->KeyPath->value());
    EXPECT_EQ(7, item->numProperties());
    EXPECT_EQ(0u, item->SubKeyCount->value());
    EXPECT_EQ(0u, item->ValueCount->value());
    // Serializing an item is refused with an exception, not answered with an empty result.
    EXPECT_EQ("serialize not implemented", errorOf([&item] { item->serialize(); }));
}

// Only the outer backslashes go, however many there are; doubled ones inside stay, so
// "\\\\a\\\\b\\\\" becomes "a\\\\b". A path of nothing but backslashes ends up empty, which means
// the hive root.
TEST(SanitizeKeypath, DropsOuterBackslashes) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"\\", ""},
        {"\\\\\\", ""},
        {"software", "software"},
        {"\\software\\vendor\\", "software\\vendor"},
        {"\\\\a\\\\b\\\\", "a\\\\b"},
    };
    for (const auto& c : cases) {
        // The function changes its argument in place, so each case works on its own copy.
        std::string path = c.in;
        sanitize_keypath(path);
        EXPECT_EQ(c.out, path) << c.in;
    }
}
