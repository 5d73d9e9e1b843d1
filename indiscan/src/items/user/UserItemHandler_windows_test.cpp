// The Windows account listing over the simulated host's WMI: in the process
// through the handler, and through the Sarvik program as the agent runs it.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "DescribedHost.hpp"
#include "InstallationTree.hpp"
#include "LogCapture.hpp"
#include "SimulatedHostGuard.hpp"
#include "TempDir.hpp"
#include "TempFile.hpp"
#include "items/user/UserItemHandler.hpp"
#include "program/DocumentTypeHandlerManager.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::common::TempFile;
using zelvor::testing::DescribedHost;
using zelvor::testing::InstallationTree;
using zelvor::testing::LogCapture;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;
using zelvor::testing::SimulatedHostTest;
using zelvor::testing::TempDir;

namespace {

// Describes four accounts to the simulated WMI: alice, Guest and carol are local, bob belongs to a
// domain. The tests rely on this order, because they make a call with a given number fail.
class WindowsUsers : public SimulatedHostTest {
protected:
    void SetUp() override {
        // Temporary files go to the fixture's own directory, which still exists when TearDown
        // points the default elsewhere.
        TempFile::setDefaultDirectory(dir.str());
        host()
            .wmi.add("Win32_UserAccount")
            .set("Name", "alice")
            .set("SID", "S-1-5-21-1-2-3-1001")
            .set("SIDType", "1")
            .set("LocalAccount", "TRUE")
            .set("PasswordRequired", "TRUE")
            .set("Lockout", "FALSE")
            .set("Disabled", "FALSE");
        // The query's LocalAccount condition must keep this account out, so it takes no part in
        // the call counts below.
        host()
            .wmi.add("Win32_UserAccount")
            .set("Name", "bob")
            .set("Domain", "CORP")
            .set("SIDType", "1")
            .set("LocalAccount", "FALSE");
        // The opposite of alice in all three flags, and with a type number outside the table, so
        // its SIDType becomes null.
        host()
            .wmi.add("Win32_UserAccount")
            .set("Name", "Guest")
            .set("FullName", "Guest Account")
            .set("Description", "Built-in account for guest access")
            .set("SID", "S-1-5-21-1-2-3-501")
            .set("SIDType", "99")
            .set("LocalAccount", "TRUE")
            .set("PasswordRequired", "FALSE")
            .set("Lockout", "TRUE")
            .set("Disabled", "TRUE");
        // Has neither SID nor flags, and must be listed all the same: the sidnum00 indicator finds
        // it by its type.
        host()
            .wmi.add("Win32_UserAccount")
            .set("Name", "carol")
            .set("SIDType", "2")
            .set("LocalAccount", "TRUE");
    }
    void TearDown() override { TempFile::setDefaultDirectory("."); }

    // Takes the question through handler lookup and evaluation in this process, in the foreground
    // and with no time limit. Each line gets a line end, so the text can be compared with what the
    // program prints.
    std::string answer(const QuestionSpec& question) {
        DocumentTypeHandlerManager handlers;
        handlers.discoverForLocal();
        const auto lines = handlers.lookup("useritem")
                               ->evaluate(false, 0, question.workFeatures(), question.workInput());
        std::string text;
        for (const std::string& line : *lines) {
            text += line + "\n";
        }
        return text;
    }

    TempDir dir;
};

const QuestionSpec kQuestion{{
                                 {"alice000", {{'0', '0', "alice"}}},
                                 // No full name: null, so even "is not" fails.
                                 {"fullnot0", {{'0', '0', "alice"}, {'1', '1', "x"}}},
                                 {"sidtype0", {{'6', '0', "SidTypeUser"}}},
                                 {"sidnum00", {{'6', '0', "2"}}},
                                 // Type 99 is in no table: null.
                                 {"guestsid", {{'0', '0', "Guest"}, {'6', '3', "x"}}},
                                 {"disabled", {{'7', '0', "true"}, {'3', '0', "true"}}},
                                 {"descrip0", {{'2', '2', "guest access"}, {'4', '0', "false"}}},
                                 // A domain account is not listed.
                                 {"domain00", {{'0', '0', "bob"}}},
                             },
                             {}};

// Hits come in the order of the question's indicators. The number 2 becomes "SidTypeGroup" and so
// finds carol; fullnot0, guestsid and domain00 match no account and, after a complete listing,
// give no line.
const std::string kLines =
    "_H(alice000):UserItem: alice\n"
    "_H(sidtype0):UserItem: alice\n"
    "_H(sidnum00):UserItem: carol\n"
    "_H(disabled):UserItem: Guest\n"
    "_H(descrip0):UserItem: Guest\n";

}  // namespace

TEST_F(WindowsUsers, LocalAccountsWithEveryProperty) {
    EXPECT_EQ(kLines, answer(kQuestion));
    // Eight indicators are answered from a single query: the accounts are listed once for the
    // question, not once for each indicator.
    const auto queries = host().log.calls("IWbemServices::ExecQuery");
    ASSERT_EQ(1u, queries.size());
    EXPECT_EQ("SELECT * FROM Win32_UserAccount Where LocalAccount=True", queries[0].args[1]);
}

TEST_F(WindowsUsers, AFailureMidListKeepsTheAccountsReadAndWarns) {
    // The third local account is never handed out.
    host().faults.answer("IEnumWbemClassObject::Next", WBEM_E_FAILED).onCall(3);
    LogCapture log;
    // The number is WBEM_E_FAILED, 0x80041001, written in decimal.
    const std::string warning =
        "Could not list every user account: WMI Enumeration failure. Last Error Code: 2147749889";
    // Hits among alice and Guest stand as before, while each indicator without a hit gets the
    // warning in its place. That includes sidnum00, which would have found carol had the listing
    // reached her.
    EXPECT_EQ(
        "_H(alice000):UserItem: alice\n"
        "_W(fullnot0):" +
            warning +
            "\n"
            "_H(sidtype0):UserItem: alice\n"
            "_W(sidnum00):" +
            warning +
            "\n"
            "_W(guestsid):" +
            warning +
            "\n"
            "_H(disabled):UserItem: Guest\n"
            "_H(descrip0):UserItem: Guest\n"
            "_W(domain00):" +
            warning + "\n",
        answer(kQuestion));
    EXPECT_TRUE(log.contains("Enumerated 2 users"));
    // The failed enumeration must still release every COM object it opened.
    EXPECT_EQ(0u, host().wmi.openComObjects());
}

// Alice takes reads 1 to 8, so Guest's SID type is read 8 + 5 = 13. Guest already has a name and
// texts by then but has not been added to the list, so only alice remains.
TEST_F(WindowsUsers, AFailedReadStopsBeforeTheAccountItWasReading) {
    // Eight reads per account, the SID type fifth: the second account's fails.
    host().faults.answer("IWbemClassObject::Get", WBEM_E_FAILED).whenArgument("SIDType").onCall(13);
    std::string failure;
    const UserItem::List::Ptr users = UserItemHandler::enumerate(failure);
    ASSERT_EQ(1u, users->size());
    EXPECT_EQ("UserItem: alice", (*users)[0]->toStr());
    // Position 0 means the message starts with this text; whatever follows it is left open.
    EXPECT_EQ(0u, failure.find("Failed to fetch property from process object")) << failure;
    EXPECT_EQ(0u, host().wmi.openComObjects());
    EXPECT_EQ(0u, host().wmi.openComStrings());
}

#if defined(ZELVOR_TEST_SEAMS)
// The program gets the same accounts through its environment and must print the same lines as the
// handler does in this process.
TEST_F(WindowsUsers, SarvikAnswersOverTheDescribedAccounts) {
    InstallationTree tree;
    zelvor::testing::describe_installation(tree.root().string());
    const DescribedHost described;
    ProgramOptions options;
    options.env = described.environment();
    const ProgramResult r = tree.runSensor("UserItem", kQuestion, {}, options);
    // The clean-up after the answer may add a line of its own.
    EXPECT_EQ(kLines, r.out.substr(0, kLines.size()));
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(fs::is_empty(tree.jobs() / "Pending"));  // answered at once
    // The program's own report must list nothing that it left open on the simulated host.
    EXPECT_EQ((std::vector<std::string>{}), described.reportOf("Sarvik").open);
}
#endif
