// An EventLogItem question answered by the built Sarvik over a described
// Windows host: the three logs searched in the foreground run.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "QuestionEncoder.hpp"
#include "SimulatedHostGuard.hpp"
#include "WindowsInstallation.hpp"

using zelvor::platform::sim::EventLogs;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;
using zelvor::testing::SimulatedHostGuard;
using zelvor::testing::WindowsInstallation;

TEST(WindowsEventLogQuestion, SarvikSearchesTheThreeLogs) {
    const SimulatedHostGuard guard;
    zelvor::platform::sim::Host& host = guard.host();
    WindowsInstallation installation(host);
    host.messages.table("C:\\Windows\\System32\\svc.dll").text(7036, "The %1 service is %2.");
    host.registry
        .key(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\services\\eventlog\\System\\Svc")
        .value("EventMessageFile", REG_EXPAND_SZ,
               zelvor::platform::sim::utf16le(L"%SystemRoot%\\System32\\svc.dll"
                                              L"\0"));
    const DWORD now = static_cast<DWORD>(std::time(nullptr));
    host.eventLogs.log("System").add(
        EventLogs::Record().id(7036).at(now - 8 * 86400).from("Svc").inserts({"Spooler", "old"}));
    for (const char* state : {"running", "stopped"}) {
        host.eventLogs.log("System").add(
            EventLogs::Record().id(7036).at(now - 60).from("Svc").inserts({"Spooler", state}));
    }
    host.eventLogs.log("Application").add(EventLogs::Record().id(7036).at(now - 60).from("Svc"));
    host.faults.fail("OpenEventLogA", ERROR_ACCESS_DENIED).whenArgument("Security");

    const QuestionSpec question{{{"spooler0", {{'0', '0', "7036"}, {'5', '2', "Spooler"}}}},
                                {{'F', "0"}}};
    const ProgramResult run =
        installation.runSensor("EventLogItem", question.workInput(), question.workFeatures());
    EXPECT_EQ(0, run.exitStatus) << run.err;
    // Newest first; the eight-day-old record ends the System log's search,
    // the Application record has no message library, and the Security log
    // is named on the indicator.
    EXPECT_EQ(
        "_W(spooler0):Failed to open event log Security: Failed to open event log. Last Error "
        "Message: Access is denied.%0D%0A\n"
        "_H(spooler0):EventLogItem (3): Code=7036 Id=7036 The Spooler service is stopped.\n"
        "_H(spooler0):EventLogItem (2): Code=7036 Id=7036 The Spooler service is running.\n",
        run.out)
        << run.err;
}
