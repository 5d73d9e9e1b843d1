/*
 * Checks start-point planning and reduction by turning points into short texts and comparing them
 * with tables. The planned helper builds an indicator from field specs, runs maybeCreateFor from a
 * recursive hive root and folds a point, an empty result or an exception into one string.
 * FakeAccounts takes the place of the account lookup, so SIDs are fixed and lookups can be
 * counted. Tests that plan use the fixture, which builds the registry lookups first; tests of the
 * point itself and of the reduction do without it. Log capture covers outcomes that the returned
 * value alone cannot tell apart.
 */
#include "items/registry/RegistrySearchStartingPoint.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <indiscan/RegistryItem.hpp>

#include "FakeDocumentType.hpp"
#include "LogCapture.hpp"

using namespace zelvor::indiscan::sensor;
using namespace zelvor::indiscan::sensor::registryitem;
using zelvor::testing::FieldSpec;
using zelvor::testing::LogCapture;

namespace {

typedef RegistrySearchStartingPoint Point;

// The short names keep the table rows readable. In expected texts the hives appear as hex numbers:
// 80000002 is HKLM, 80000000 is HKCR and 80000003 is HKU.
const uint32_t HKU = HIVE_HKEY_USERS;
const uint32_t HKLM = HIVE_HKEY_LOCAL_MACHINE;
const uint32_t HKCR = HIVE_HKEY_CLASSES_ROOT;
const uint32_t HKCC = HIVE_HKEY_CURRENT_CONFIG;

// Stands for the local accounts.
class FakeAccounts {
public:
    std::string operator()(const std::string& name) {
        // Counted before the search, so a failing lookup counts too.
        ++lookups;
        static const std::map<std::string, std::string> sids = {
            {"alice", "S-1-5-21-7-1001"},
            {"bob", "S-1-5-21-7-1002"},
        };
        // The map compares case-sensitively, so "Alice" is unknown here although "alice" resolves.
        // A test below relies on this to show that the planner passes names on unchanged.
        const auto found = sids.find(name);
        if (found == sids.end()) {
            throw std::runtime_error("Failed to resolve username '" + name + "'");
        }
        return found->second;
    }
    unsigned lookups = 0;
};

// "hive\path rec" for a start point, "none" for none, "!" and the text of
// what the planning raised.
std::string text(const Point::Ptr& point) {
    if (!point) {
        return "none";
    }
    // A 32-bit hive needs at most eight hex digits and the terminator, so sixteen characters are
    // enough.
    char hive[16];
    std::snprintf(hive, sizeof(hive), "%x", point->hive());
    return std::string(hive) + "\\" + point->keyPath() + (point->recursive() ? " rec" : " one");
}

// Pass accounts to count lookups across several calls; without it each call gets a fresh resolver
// of its own.
std::string planned(const std::vector<FieldSpec>& fields, uint32_t root,
                    FakeAccounts* accounts = nullptr) {
    FakeAccounts own;
    FakeAccounts& resolver = accounts != nullptr ? *accounts : own;
    const OpenIocIndicator::Ptr indicator = zelvor::testing::makeIndicator({"plan0000", fields});
    try {
        // The lambda captures the resolver by reference. Passing the FakeAccounts object itself
        // would store a copy in the std::function, and the caller's counter would stay at zero.
        return text(
            Point::maybeCreateFor(indicator, Point(root, "", true),
                                  [&resolver](const std::string& name) { return resolver(name); }));
    } catch (const std::exception& e) {
        return std::string("!") + e.what();
    }
}

class RegistrySearchStartingPointTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture, because planning a hive or path term resolves hive
    // names through these lookups.
    void SetUp() override { RegistryItemLookups::build(); }
};

}  // namespace

TEST(RegistrySearchStartingPoint, TextAndStoredPath) {
    // The input has a backslash at both ends and the expected text has neither, which pins the
    // clean-up in the constructor as well as the log format.
    EXPECT_EQ("<RegistrySearchStartingPoint: 0x80000002\\software\\vendor recursive: 1>",
              Point(HKLM, "\\software\\vendor\\", true).toStr());
    EXPECT_EQ("<RegistrySearchStartingPoint: 0x80000003\\ recursive: 0>",
              Point(HKU, "", false).toStr());
}

TEST(RegistrySearchStartingPoint, Contains) {
    // The relation is one-way: software contains software\vendor when recursive, but not the
    // reverse. Equal paths match without the recursive flag and regardless of letter case.
    const struct {
        Point a;
        Point b;
        bool contains;
    } cases[] = {
        {{HKLM, "", true}, {HKLM, "software", false}, true},
        {{HKLM, "", true}, {HKCR, "software", false}, false},
        {{HKLM, "software", true}, {HKLM, "SOFTWARE\\Vendor", true}, true},
        {{HKLM, "software", false}, {HKLM, "software\\vendor", true}, false},
        {{HKLM, "software", false}, {HKLM, "Software", true}, true},
        {{HKLM, "software\\vendor", true}, {HKLM, "software", true}, false},
        // A text prefix, as a "contains" term plans it.
        {{HKLM, "software\\foo", true}, {HKLM, "software\\foobar", true}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.contains, c.a.contains(c.b)) << c.a.toStr() << " " << c.b.toStr();
    }
}

// Guards the reduction against dropping too much, so the table mixes true parents with near misses
// such as software\foo and software\foobar. Parents are placed before and after their children,
// because the outcome must not depend on which is met first.
TEST(RegistrySearchStartingPoint, ReductionKeepsEveryKeyAWalkWouldMiss) {
    struct P {
        uint32_t hive;
        const char* path;
        bool recursive;
    };
    const struct {
        const char* label;
        std::vector<P> in;
        // Expected texts are in output order, with non-recursive points first. In "non-recursive
        // beside recursive" the input starts with software, yet software\vendor leads the result
        // and is kept although the recursive walk covers it.
        std::vector<std::string> out;
    } cases[] = {
        {"parent first",
         {{HKLM, "software", true}, {HKLM, "software\\vendor", true}},
         {"80000002\\software rec"}},
        {"parent last",
         {{HKLM, "software\\vendor", true}, {HKLM, "Software", true}},
         {"80000002\\Software rec"}},
        {"nested chain",
         {{HKLM, "a\\b\\c", true}, {HKLM, "a\\b", true}, {HKLM, "a", true}},
         {"80000002\\a rec"}},
        {"whole hive",
         {{HKLM, "x", true}, {HKLM, "", true}, {HKCR, "x", true}},
         {"80000002\\ rec", "80000000\\x rec"}},
        // A walk from software\foo never reaches software\foobar.
        {"foo and foobar",
         {{HKLM, "software\\foo", true}, {HKLM, "software\\foobar", true}},
         {"80000002\\software\\foo rec", "80000002\\software\\foobar rec"}},
        {"foobar and foo",
         {{HKLM, "software\\foobar", true}, {HKLM, "software\\foo", true}},
         {"80000002\\software\\foobar rec", "80000002\\software\\foo rec"}},
        {"foo and foo\\bar",
         {{HKLM, "software\\foo\\bar", true}, {HKLM, "software\\foo", true}},
         {"80000002\\software\\foo rec"}},
        {"non-recursive beside recursive",
         {{HKLM, "software", true}, {HKLM, "software\\vendor", false}},
         {"80000002\\software\\vendor one", "80000002\\software rec"}},
        {"non-recursive duplicates",
         {{HKLM, "run", false}, {HKLM, "run", false}},
         {"80000002\\run one", "80000002\\run one"}},
        {"other hives",
         {{HKLM, "software", true}, {HKCR, "software", true}},
         {"80000002\\software rec", "80000000\\software rec"}},
        {"nothing", {}, {}},
    };
    // In "nested chain" a\b drops a\b\c, then a drops a\b, and the next pass finds nothing more to
    // drop. Only a remains, with no need for it to be compared with a\b\c while that was still
    // kept.
    for (const auto& c : cases) {
        const Point::List::Ptr points = boost::make_shared<Point::List>();
        for (const P& p : c.in) {
            points->push_back(boost::make_shared<Point>(p.hive, p.path, p.recursive));
        }
        std::vector<std::string> out;
        const Point::List::Ptr reduced = Point::prioritizeAndReduce(points);
        for (const Point::Ptr& point : *reduced) {
            out.push_back(text(point));
        }
        // Compares whole vectors, so a changed order fails as well as a missing or extra point.
        EXPECT_EQ(c.out, out) << c.label;
    }
}

TEST(RegistrySearchStartingPoint, OfTwoEqualRecursivePointsTheFirstStays) {
    const Point::List::Ptr points = boost::make_shared<Point::List>();
    points->push_back(boost::make_shared<Point>(HKLM, "software", true));
    points->push_back(boost::make_shared<Point>(HKLM, "software", true));
    LogCapture log;
    const Point::List::Ptr reduced = Point::prioritizeAndReduce(points);
    ASSERT_EQ(1u, reduced->size());
    // Compares the pointers, not the paths. Both points print the same text, so neither text() nor
    // the log message below could show which of them stayed.
    EXPECT_EQ(points->front(), reduced->front());
    EXPECT_TRUE(
        log.contains("Starting point <RegistrySearchStartingPoint: 0x80000002\\software "
                     "recursive: 1> is superceded by <RegistrySearchStartingPoint: "
                     "0x80000002\\software recursive: 1>"));
}

// A field spec holds the field code, the condition code and the needle. As the row labels show, 3
// is a path, 4 a key path, 6 a hive and 7 a user name, with conditions 0 for is, 1 for is not, 2
// for contains and 3 for does not contain.
TEST_F(RegistrySearchStartingPointTest, PlannedStartPerRoot) {
    // Gives a row a non-search field, which turns "contains" and user-name starts recursive.
    // Compare "key path contains", which ends in rec, with its search-only twin, which ends in
    // one.
    const FieldSpec valueName = {'2', '0', "Enabled"};
    const struct {
        const char* label;
        // Field order matters within one code. "contains then is" goes from software rec to
        // software\vendor one, but reversed, software\vendor does not contain software and the
        // plan is none. Without the non-search field the first order fails too, because software
        // is then not recursive.
        std::vector<FieldSpec> fields;
        // Rows without a user name expect none here, since HKEY_USERS is refused before other
        // terms are read. In "user and own key path" the lower-cased key path replaces the SID
        // point, which is why the expected SID starts with a small s.
        const char* hku;
        const char* hklm;
        const char* hkcr;
    } cases[] = {
        {"non-search only", {valueName}, "none", "80000002\\ rec", "80000000\\ rec"},
        {"key path is",
         {{'4', '0', "\\Software\\Vendor\\"}, valueName},
         "none",
         "80000002\\software\\vendor one",
         "80000000\\software\\vendor one"},
        {"key path contains",
         {{'4', '2', "\\Software\\Vendor\\"}, valueName},
         "none",
         "80000002\\software\\vendor rec",
         "80000000\\software\\vendor rec"},
        {"key path contains, search only",
         {{'4', '2', "\\Software\\Vendor\\"}},
         "none",
         "80000002\\software\\vendor one",
         "80000000\\software\\vendor one"},
        {"hive is", {{'6', '0', "HKLM"}}, "none", "80000002\\ rec", "none"},
        {"hive is not", {{'6', '1', "HKLM"}}, "none", "none", "80000000\\ rec"},
        {"hive unknown",
         {{'6', '0', "HKPD"}},
         "none",  // no user named: HKU is refused before the hive is read
         "!Cannot evaluate because Illegal or unsupported hive value",
         "!Cannot evaluate because Illegal or unsupported hive value"},
        {"path is", {{'3', '0', "HKLM\\Software"}}, "none", "80000002\\software one", "none"},
        {"path is not", {{'3', '1', "HKLM\\Software"}}, "none", "none", "80000000\\ rec"},
        {"path contains",
         {{'3', '2', "HKLM\\Software"}, valueName},
         "none",
         "80000002\\software rec",
         "none"},
        {"path contains without hive",
         {{'3', '2', "\\Software"}},
         "none",
         "80000002\\software one",
         "80000000\\software one"},
        {"path is without hive",
         {{'3', '0', "\\Software"}},
         "none",
         "!Path requires a valid hive is specified",
         "!Path requires a valid hive is specified"},
        {"path is not without hive",
         {{'3', '1', "\\Software"}},
         "none",
         "!Path requires a valid hive",
         "!Path requires a valid hive"},
        {"path without hive part",
         {{'3', '2', "Software\\Vendor"}},
         "none",
         "!Cannot evaluate because Illegal or unsupported hive value",
         "!Cannot evaluate because Illegal or unsupported hive value"},
        {"contains then is, non-search",
         {{'4', '2', "software"}, {'4', '0', "software\\vendor"}, valueName},
         "none",
         "80000002\\software\\vendor one",
         "80000000\\software\\vendor one"},
        {"contains then is, search only",
         {{'4', '2', "software"}, {'4', '0', "software\\vendor"}},
         "none",
         "none",
         "none"},
        {"is then contains",
         {{'4', '0', "software\\vendor"}, {'4', '2', "software"}, valueName},
         "none",
         "none",
         "none"},
        // A negated key path never removes a start point: every other key of
        // the hive can still hit.
        {"key path is not", {{'4', '1', "software"}}, "none", "80000002\\ rec", "80000000\\ rec"},
        {"key path does not contain",
         {{'4', '3', "software"}, valueName},
         "none",
         "80000002\\ rec",
         "80000000\\ rec"},
        {"key path is not after is",
         {{'4', '0', "software\\vendor"}, {'4', '1', "software"}},
         "none",
         "80000002\\software\\vendor one",
         "80000000\\software\\vendor one"},
        {"key path is not with hive",
         {{'6', '0', "HKCR"}, {'4', '1', "software\\classes"}},
         "none",
         "none",
         "80000000\\ rec"},
        {"user with non-search",
         {{'7', '0', "alice"}, valueName},
         "80000003\\S-1-5-21-7-1001 rec",
         "none",
         "none"},
        {"user, search only",
         {{'7', '0', "alice"}},
         "80000003\\S-1-5-21-7-1001 one",
         "none",
         "none"},
        {"user and other key path",
         {{'7', '0', "alice"}, {'4', '0', "software"}},
         "none",
         "none",
         "none"},
        {"user and own key path",
         {{'7', '0', "alice"}, {'4', '2', "S-1-5-21-7-1001\\Software"}, valueName},
         "80000003\\s-1-5-21-7-1001\\software rec",
         "none",
         "none"},
        {"two users", {{'7', '0', "alice"}, {'7', '0', "bob"}, valueName}, "none", "none", "none"},
        {"same user twice",
         {{'7', '0', "alice"}, {'7', '2', "alice"}, valueName},
         "80000003\\S-1-5-21-7-1001 rec",
         "none",
         "none"},
        {"unknown user", {{'7', '0', "mallory"}, valueName}, "none", "none", "none"},
        {"negated unknown user", {{'7', '1', "mallory"}}, "none", "none", "none"},
        {"negated user",
         {{'7', '1', "alice"}},
         "!Indicator Item Not Yet Implemented: Negative condition on username is not yet supported",
         "none",
         "none"},
    };
    // Every row is planned under three roots, so a term that fits one hive is also shown to be
    // refused or to raise under the others. The label names the failing row.
    for (const auto& c : cases) {
        EXPECT_EQ(c.hku, planned(c.fields, HKU)) << c.label;
        EXPECT_EQ(c.hklm, planned(c.fields, HKLM)) << c.label;
        EXPECT_EQ(c.hkcr, planned(c.fields, HKCR)) << c.label;
    }
}

TEST_F(RegistrySearchStartingPointTest, EveryRootOfTheWalkAndTheLookups) {
    // Under each root the handler walks, an indicator with a negated key path
    // is planned for the whole hive.
    for (const uint32_t root : {HKLM, HKCR, HKCC}) {
        // The expected text is built from the untouched root, so the comparison shows that a
        // negated key path leaves both the path and the recursive flag as they were.
        const std::string expected = text(boost::make_shared<Point>(root, "", true));
        EXPECT_EQ(expected, planned({{'4', '1', "software"}}, root));
    }
    // Names are looked up only below HKEY_USERS, unchanged, once per field.
    FakeAccounts accounts;
    // Below HKLM a user-name term ends the planning before the resolver is called, so the count
    // stays at zero.
    planned({{'7', '0', "alice"}, {'7', '0', "alice"}}, HKLM, &accounts);
    EXPECT_EQ(0u, accounts.lookups);
    planned({{'7', '0', "alice"}, {'7', '0', "alice"}}, HKU, &accounts);
    // Two fields with the same name cost two lookups, as the planner keeps no cache. The counter
    // was still zero before this call, so two is the count for HKU alone.
    EXPECT_EQ(2u, accounts.lookups);

    LogCapture log;
    // If the planner lowered the name first, "Alice" would resolve and a start point would come
    // back. Getting none shows that the name reached the resolver as written.
    EXPECT_EQ("none", planned({{'7', '0', "Alice"}}, HKU));
    EXPECT_TRUE(
        log.contains("Username did not resolve to sid. No starting point for this indicator"));
    // Must stay ahead of the HKLM call below, which logs this very message into the same capture.
    // Both cases return none, so the log is what tells an unresolved name from a wrong hive.
    EXPECT_FALSE(log.contains("No starting point becasue the indicator uses usernames"));
    planned({{'7', '0', "alice"}}, HKLM);
    EXPECT_TRUE(log.contains("No starting point becasue the indicator uses usernames"));
}

TEST_F(RegistrySearchStartingPointTest, ThePotentialStartPointIsNotChanged) {
    // Held in a named variable so that it can be inspected after planning; the helper above passes
    // a temporary.
    const Point root(HKLM, "", true);
    const OpenIocIndicator::Ptr indicator =
        zelvor::testing::makeIndicator({"plan0000", {{'4', '0', "software"}}});
    const Point::Ptr planned = Point::maybeCreateFor(indicator, root, FakeAccounts());
    ASSERT_TRUE(planned);
    // The new point carries the narrowed path while the root keeps its empty path and recursive
    // flag, so one root can serve for planning many indicators.
    EXPECT_EQ("software", planned->keyPath());
    EXPECT_EQ("", root.keyPath());
    EXPECT_TRUE(root.recursive());
}
