// The Windows registry walk over the simulated registry: what each start
// point yields and in which order, what a failing step skips, and how many
// keys are open along the way; then the search through the core loop.
// The walk's header first: it brings the platform's header after the item's.
#include "items/registry/RegistryWalk_windows.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"
#include "LogCapture.hpp"
#include "SimulatedHostGuard.hpp"
#include "items/registry/RegistryItemHandler.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::indiscan::sensor::registryitem::RegistrySearchStartingPoint;
using zelvor::platform::sim::HandleKind;
using zelvor::testing::LogCapture;

namespace {

const uint32_t kHklm = registryitem::HIVE_HKEY_LOCAL_MACHINE;

class RegistryWalk : public zelvor::testing::SimulatedHostTest {
protected:
    void SetUp() override {
        registryitem::RegistryItemLookups::build();  // as the program does at start
        host()
            .registry.key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor")
            .sz("a", "one")
            .dword("longer name", 2);
        host().registry.key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Sub").sz("", "default");
    }

    size_t openKeys() const { return host().resources.openCount(HandleKind::RegistryKey); }

    // The texts of every item of the walk, with the number of keys open
    // when each was given.
    std::vector<std::string> walk(uint32_t hive, const std::string& path, bool recursive,
                                  std::vector<size_t>* open = nullptr) {
        RegistryItemGenerator generator(RegistrySearchStartingPoint(hive, path, recursive));
        std::vector<std::string> items;
        while (const RegistryItem::Ptr item = generator.nextItem()) {
            items.push_back(item->toStr());
            if (open != nullptr) {
                open->push_back(openKeys());
            }
        }
        return items;
    }
};

}  // namespace

// Values first, then each sub-key's whole walk, then the key itself; a
// non-recursive start point skips the sub-keys.
TEST_F(RegistryWalk, ValuesThenSubKeysThenTheKey) {
    const std::vector<std::string> recursive = {
        "RegistryItem: HKLM\\software\\vendor a:one",
        "RegistryItem: HKLM\\software\\vendor longer name:2",
        "RegistryItem: HKLM\\software\\vendor\\Sub",  // its default value: no name
        "RegistryItem: HKLM\\software\\vendor\\Sub",
        "RegistryItem: HKLM\\software\\vendor",
    };
    std::vector<size_t> open;
    EXPECT_EQ(recursive, walk(kHklm, "software\\vendor", true, &open));
    // One open key per level, each closed when its walk ends.
    EXPECT_EQ((std::vector<size_t>{1, 1, 2, 2, 1}), open);
    EXPECT_EQ(0u, openKeys());
    EXPECT_EQ((std::vector<std::string>{recursive[0], recursive[1], recursive[4]}),
              walk(kHklm, "software\\vendor", false));
}

TEST_F(RegistryWalk, TheDefaultValueHasANullName) {
    RegistryItemGenerator generator(
        RegistrySearchStartingPoint(kHklm, "software\\vendor\\sub", false));
    const RegistryItem::Ptr value = generator.nextItem();
    ASSERT_TRUE(value);
    value->ValueName->maybeFetch();
    EXPECT_TRUE(value->ValueName->isNull());
    value->KeyPath->maybeFetch();
    EXPECT_EQ("software\\vendor\\sub", value->KeyPath->value());
}

// A hive root walks with an empty key path; a user's start point below
// HKEY_USERS gives paths that begin with the user's SID.
TEST_F(RegistryWalk, HiveRootsAndUserStartPoints) {
    host().registry.key(HKEY_CURRENT_CONFIG, "System").dword("n", 1);
    EXPECT_EQ((std::vector<std::string>{"RegistryItem: HKCC\\System n:1",
                                        "RegistryItem: HKCC\\System", "RegistryItem: HKCC\\"}),
              walk(registryitem::HIVE_HKEY_CURRENT_CONFIG, "", true));
    host().registry.key(HKEY_USERS, "S-1-5-21-7-1001\\Software\\Tool").sz("Path", "C:\\t");
    EXPECT_EQ(
        (std::vector<std::string>{"RegistryItem: HKU\\S-1-5-21-7-1001\\software\\Tool Path:C:\\t",
                                  "RegistryItem: HKU\\S-1-5-21-7-1001\\software\\Tool",
                                  "RegistryItem: HKU\\S-1-5-21-7-1001\\software"}),
        walk(registryitem::HIVE_HKEY_USERS, "S-1-5-21-7-1001\\software", true));
}

// A value or sub-key that fails is logged and skipped; a start key that
// cannot be opened yields nothing.
TEST_F(RegistryWalk, FailingStepsAreSkipped) {
    host().faults.fail("RegEnumValueW", ERROR_ACCESS_DENIED).onCall(1);
    host().faults.fail("RegOpenKeyExW", ERROR_ACCESS_DENIED).whenArgument("Sub");
    LogCapture log;
    EXPECT_EQ((std::vector<std::string>{"RegistryItem: HKLM\\software\\vendor longer name:2",
                                        "RegistryItem: HKLM\\software\\vendor"}),
              walk(kHklm, "software\\vendor", true));
    EXPECT_EQ(1u, log.count("Failed to enumerate value. Skipping this one. Error="));
    EXPECT_EQ(1u, log.count("Failed to open candidate subkey. Skipping this one. Error=Failed to "
                            "open registry hive=0x80000002 subkey=software\\vendor\\Sub"));
    EXPECT_EQ((std::vector<std::string>{}), walk(kHklm, "software\\missing", true));
    EXPECT_EQ(1u, log.count("Failed to open starting point subkey <RegistrySearchStartingPoint: "
                            "0x80000002\\software\\missing recursive: 1>. No items will be "
                            "generated. Error=Failed to open registry hive=0x80000002 "
                            "subkey=software\\missing"));
}

// The 32-bit program reads the native view: no Wow6432Node redirection.
TEST_F(RegistryWalk, TheWalkReadsThe64BitView) {
    host().wow64.processIsWow64();
    EXPECT_EQ(5u, walk(kHklm, "software\\vendor", true).size());
}

// The background search: start points planned per hive root, every
// applicable indicator evaluated against every item of each walk.
TEST_F(RegistryWalk, TheSearchEvaluatesTheIndicatorsAgainstEachWalk) {
    host().registry.key(HKEY_CLASSES_ROOT, "software\\vendor").sz("a", "one");
    const OpenIocIndicator::List::Ptr indicators = zelvor::testing::makeIndicators({
        {"value000", {{'4', '0', "\\Software\\Vendor\\"}, {'2', '0', "a"}}},
        {"nothing0", {{'6', '0', "HKCU"}}},
    });
    RegistryItemHandler handler;
    handler.evaluate(zelvor::testing::makeContext(zelvor::common::Clock::system(), "0"),
                     indicators);
    EXPECT_EQ((std::vector<std::string>{"_H(value000):RegistryItem: HKLM\\software\\vendor a:one",
                                        "_H(value000):RegistryItem: HKCR\\software\\vendor a:one"}),
              zelvor::testing::resultLinesOf(*indicators->at(0)));
    EXPECT_EQ((std::vector<std::string>{}), zelvor::testing::resultLinesOf(*indicators->at(1)));
}

namespace {

class UserNames : public RegistryWalk {
protected:
    void SetUp() override {
        RegistryWalk::SetUp();
        const struct {
            const char* domain;
            const char* name;
            const char* sid;
        } accounts[] = {
            {"HOST", "Administrator", "S-1-5-21-1-500"},
            {"OTHER", "Administrator", "S-1-5-21-2-500"},
            {"HOST", "Guest", "S-1-5-21-1-501"},
        };
        for (const auto& a : accounts) {
            host()
                .wmi.add("Win32_UserAccount")
                .set("Domain", a.domain)
                .set("Name", a.name)
                .set("SID", a.sid)
                .set("LocalAccount", "TRUE");
        }
        host().wmi.add("Win32_UserAccount").set("Name", "Remote").set("SID", "S-1-5-21-9-1");
    }
};

}  // namespace

// The last local account that matches wins; names and domains compare
// without regard to case, as the platform's account names do.
TEST_F(UserNames, NamesResolveToTheSidOfTheLastMatchingLocalAccount) {
    const struct {
        const char* user;
        const char* result;
    } cases[] = {
        {"Administrator", "S-1-5-21-2-500"},
        {"HOST\\Administrator", "S-1-5-21-1-500"},
        {"administrator", "S-1-5-21-2-500"},
        {"host\\GUEST", "S-1-5-21-1-501"},
        {"\\Guest", "Failed to resolve username '\\Guest' on the local system"},
        {"Remote", "Failed to resolve username 'Remote' on the local system"},
        {"HOST\\", "Malformed username"},
        {"", "Malformed username"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, zelvor::testing::errorOf([&c] {
                      throw zelvor::common::Exception(resolve_username_to_sid(c.user));
                  }))
            << c.user;
    }
}

// Two indicators naming two users: a start point below each user's SID, and
// both indicators evaluated against the items of both walks.
TEST_F(UserNames, UserStartPointsLieBelowTheUsersSids) {
    host().registry.key(HKEY_USERS, "S-1-5-21-1-500\\Software").sz("Tool", "a");
    host().registry.key(HKEY_USERS, "S-1-5-21-1-501\\Software").sz("Tool", "b");
    host().registry.key(HKEY_USERS, "S-1-5-21-9-9\\Software").sz("Tool", "c");
    const OpenIocIndicator::List::Ptr indicators = zelvor::testing::makeIndicators({
        {"admin000", {{'7', '0', "HOST\\Administrator"}, {'2', '0', "Tool"}}},
        {"guest000", {{'7', '0', "Guest"}, {'2', '0', "Tool"}}},
    });
    RegistryItemHandler handler;
    handler.evaluate(zelvor::testing::makeContext(zelvor::common::Clock::system(), "0"),
                     indicators);
    // The user-name term asks only for HKEY_USERS; the third user's keys
    // lie below no start point.
    for (const auto& indicator : *indicators) {
        const std::string id = indicator == indicators->at(0) ? "admin000" : "guest000";
        EXPECT_EQ((std::vector<std::string>{
                      "_H(" + id + "):RegistryItem: HKU\\S-1-5-21-1-500\\Software Tool:a",
                      "_H(" + id + "):RegistryItem: HKU\\S-1-5-21-1-501\\Software Tool:b"}),
                  zelvor::testing::resultLinesOf(*indicator));
    }
}
