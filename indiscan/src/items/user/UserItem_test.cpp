/*
 * Checks how a user item answers indicators, without any account listing. One helper makes an
 * account with settled values, another makes one that notes each property as it is fetched, and
 * outcome reduces an evaluation to a short text. With these the tests cover the security-type
 * table, its use in terms, the order in which terms are taken, and what happens to unknown codes
 * and null values.
 */
#include "items/user/UserItem.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>
#include <string>
#include <vector>

#include <indiscan/ItemSteps.hpp>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::testing::errorOf;
using zelvor::testing::FieldSpec;

namespace {

// An account as the listing makes it; `sidType` empty leaves the type null.
UserItem::Ptr account(const std::string& name, const std::string& sidType = "SidTypeUser") {
    // Assigns every property, as the listing must. The empty description becomes null, which the
    // tests of negated terms build on.
    UserItem::Ptr item = UserItem::make(name);
    *item->FullName = "Alice Example";
    *item->Description = "";
    *item->SID = "S-1-5-21-7-1001";
    *item->SIDType = sidType;
    *item->Lockout = false;
    *item->PasswordRequired = true;
    *item->Disabled = false;
    return item;
}

// A message takes precedence over a hit, and " (done)" shows that the indicator was also marked as
// finished. "none" means neither a hit nor a message.
std::string outcome(UserItem& item, const std::vector<FieldSpec>& fields) {
    OpenIocIndicator::Ptr indicator = zelvor::testing::makeIndicator({"usertest", fields});
    evaluateIndicatorAgainstObject(item, zelvor::testing::makeContext(), indicator);
    if (indicator->hasMessage()) {
        return indicator->message()->resultString() + (indicator->isMarkedDone() ? " (done)" : "");
    }
    return indicator->hasHit() ? "hit" : "none";
}

// An account whose properties record their codes when fetched, so the order
// of fetches shows the order of terms.
UserItem::Ptr recordingAccount(std::string& fetched) {
    static const std::map<std::string, std::string> values = {
        {"Name", "alice"},          {"FullName", "Alice Example"},
        {"Description", "Admin"},   {"Lockout", "0"},
        {"PasswordRequired", "1"},  {"SID", "S-1-5-21-7-1001"},
        {"SIDType", "SidTypeUser"}, {"Disabled", "0"},
    };
    // The name given here never shows: the binding below covers Name too, and its fetch assigns
    // "alice".
    UserItem::Ptr item = UserItem::make("ignored");
    // A plain pointer, because a shared one kept by the item's own properties would keep the item
    // alive for ever. `fetched` is held by reference and must outlive the item.
    UserItem* self = item.get();
    UserItem::steps().bindProperties(*item, [self, &fetched](const ItemStep<UserItem>& step) {
        return [self, &fetched, &step]() {
            fetched += step.codes;
            step.assignText(*self, values.at(step.property));
            return true;
        };
    });
    return item;
}

}  // namespace

TEST(UserItem, SecurityTypeTable) {
    const char* const names[] = {"SidTypeUser",    "SidTypeGroup",          "SidTypeDomain",
                                 "SidTypeAlias",   "SidTypeWellKnownGroup", "SidTypeDeletedAccount",
                                 "SidTypeInvalid", "SidTypeUnknown",        "SidTypeComputer"};
    // The types run from 1 to 9 without a gap, so type 1 is names[0] and type 9 is names[8].
    for (unsigned int type = 1; type <= 9; ++type) {
        std::string name;
        EXPECT_TRUE(UserItem::securityTypeLookup(type, name)) << type;
        EXPECT_EQ(names[type - 1], name);
    }
    // The values just outside the table on both sides, and the largest 32-bit number, must fail
    // and leave the caller's text alone.
    for (unsigned int type : {0u, 10u, 4294967295u}) {
        std::string name = "kept";
        EXPECT_FALSE(UserItem::securityTypeLookup(type, name)) << type;
        EXPECT_EQ("kept", name);
    }
}

TEST(UserItem, SecurityTypeTermsByNumberOrName) {
    UserItem::Ptr user = account("alice");
    UserItem::Ptr unknownType = account("bob", "");  // its number was not in the table
    // Each row is one security-type term and what it gives for an account of type SidTypeUser. The
    // rows show '0' as equal, '1' as not equal and '2' as contains, with case ignored.
    const struct {
        char condition;
        const char* needle;
        const char* onUser;
    } cases[] = {
        {'0', "1", "hit"},
        {'0', "sidtypeuser", "hit"},
        {'2', "TYPEUSER", "hit"},
        {'1', "1", "none"},
        {'1', "2", "hit"},    // SidTypeGroup is another type
        {'0', "10", "none"},  // not in the table: fails whatever the condition
        {'1', "10", "none"},
        {'3', "10", "none"},
        {'0', "0", "none"},  // compared as the text "0"
        {'1', "0", "hit"},
        {'0', "+1", "hit"},   // still the number 1
        {'0', "-1", "none"},  // not a number: text
        {'5', "1",
         "_W(usertest):Cannot evaluate because Unsupported condition for string type (done)"},
        {'5', "10", "none"},  // the number fails before the condition is read
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.onUser, outcome(*user, {{'6', c.condition, c.needle}}))
            << c.condition << " " << c.needle;
        // On an account without a type, even the rows that hit above must give "none", the negated
        // ones included. Rows that expect a warning are left out here.
        if (std::string(c.onUser).find("_W") == std::string::npos) {
            EXPECT_EQ("none", outcome(*unknownType, {{'6', c.condition, c.needle}}))
                << c.condition << " " << c.needle;
        }
    }
}

// The terms are given from code 7 down to 0, so the recorded order can only come from the step
// table.
TEST(UserItem, TermsAreTakenInTheItemsOrderAndStopAtTheFirstFalseOne) {
    std::string fetched;
    UserItem::Ptr item = recordingAccount(fetched);
    const std::vector<FieldSpec> all = {
        {'7', '0', "0"}, {'6', '0', "1"},     {'5', '2', "1001"},  {'4', '0', "1"},
        {'3', '1', "1"}, {'2', '0', "admin"}, {'1', '2', "alice"}, {'0', '0', "ALICE"}};
    EXPECT_EQ("hit", outcome(*item, all));
    // Eight codes, each once: a property is fetched when its term is reached and not again.
    EXPECT_EQ("01256347", fetched);

    // Nothing after a false term is fetched.
    std::string stopped;
    UserItem::Ptr other = recordingAccount(stopped);
    std::vector<FieldSpec> failing = all;
    // Index 5 is the description term. The name and full name before it hold, so the fetches must
    // end with code 2.
    failing[5] = {'2', '0', "nobody"};
    EXPECT_EQ("none", outcome(*other, failing));
    EXPECT_EQ("012", stopped);

    // A term that cannot be evaluated behind the failing one is never reached.
    EXPECT_EQ("none", outcome(*item, {{'2', '0', "nobody"}, {'3', '2', "1"}}));
    // With a description that matches, the evaluation reaches the Lockout term, and its
    // unsupported condition ends the indicator with a warning.
    EXPECT_EQ("_W(usertest):Cannot evaluate because Unsupported condition for boolean type (done)",
              outcome(*item, {{'2', '0', "admin"}, {'3', '2', "1"}}));
}

// Code 8 belongs to no step. It is reported only when the known terms hold: with "alice" the error
// appears, with "bob" the name has already failed the indicator.
TEST(UserItem, UnknownCodesNoFieldsTextAndShape) {
    UserItem::Ptr user = account("alice");
    EXPECT_EQ("_E(usertest):Internal Error: One or more terms not implemented (done)",
              outcome(*user, {{'0', '0', "alice"}, {'8', '0', "x"}}));
    EXPECT_EQ("none", outcome(*user, {{'0', '0', "bob"}, {'8', '0', "x"}}));
    // An indicator without terms is no hit, although no term is false.
    EXPECT_EQ("none", outcome(*user, {}));
    // Null texts fail every term, also the negated ones.
    EXPECT_EQ("none", outcome(*user, {{'2', '1', "anything"}}));
    // Both flags are compared with "1": a password is required, and the account is not locked out,
    // so the negated term holds as well.
    EXPECT_EQ("hit", outcome(*user, {{'4', '0', "1"}, {'3', '1', "1"}}));
    EXPECT_EQ("UserItem: alice", user->toStr());
    EXPECT_EQ(8, user->numProperties());
    EXPECT_EQ("serialize not implemented", errorOf([&user] { user->serialize(); }));
}
