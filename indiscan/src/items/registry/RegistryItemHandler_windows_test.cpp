// A RegistryItem question answered by the built Sarvik over a described
// Windows host: the foreground run queues the search, Pellrin runs it in
// the background, and the next foreground run answers from its result.
#include <gtest/gtest.h>

#include <string>

#include "Pellrin.hpp"
#include "ProcessWatch.hpp"
#include "QuestionEncoder.hpp"
#include "SimulatedHostGuard.hpp"
#include "WindowsInstallation.hpp"
#include "items/registry/RegistryItemHandler.hpp"

using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;
using zelvor::testing::SimulatedHostGuard;
using zelvor::testing::WindowsInstallation;

TEST(WindowsRegistryQuestion, AnsweredThroughTheBackgroundJob) {
    const SimulatedHostGuard guard;
    WindowsInstallation installation(guard.host());
    installation.runBackgroundJobs(guard.host());
    guard.host().registry.key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Run").sz("Tool", "C:\\t.exe");
    const QuestionSpec question{
        {{"runkey00", {{'4', '2', "\\Software\\Vendor\\"}, {'2', '0', "Tool"}}}}, {}};
    const std::string answer =
        "_H(runkey00):RegistryItem: HKLM\\software\\vendor\\Run Tool:C:\\t.exe\n\n";
    const ProgramResult first =
        installation.runSensor("RegistryItem", question.workInput(), question.workFeatures());
    EXPECT_EQ(0, first.exitStatus) << first.err;
    // The foreground run waits a moment for the job it queued.
    if (first.out != answer) {
        EXPECT_EQ("_P():Submitted new job\n", first.out) << first.err;
        zelvor::pln::Pellrin queue(installation.tools().string(), false);
        const std::string job = zelvor::indiscan::sensor::RegistryItemHandler().generateWorkHash(
            question.workFeatures(), question.workInput());
        ASSERT_TRUE(
            zelvor::testing::wait_until([&] { return queue.getResult(job, 680) != nullptr; }));
    }
    const ProgramResult answered =
        installation.runSensor("RegistryItem", question.workInput(), question.workFeatures());
    EXPECT_EQ(answer, answered.out) << answered.err;
}
