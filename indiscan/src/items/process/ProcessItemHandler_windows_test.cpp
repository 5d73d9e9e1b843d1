// Windows processes over a described host: the listing from WMI's process
// table, the gates in front of the handle tool, and a ProcessItem question
// through the programs (queued as the VBScript job, run by Pellrin, answered
// from the stored result).
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <string>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/Features.hpp>

#include "Pellrin.hpp"
#include "ProcessWatch.hpp"
#include "QuestionEncoder.hpp"
#include "SimulatedHostGuard.hpp"
#include "WindowsErrorException.hpp"
#include "WindowsInstallation.hpp"
#include "WindowsWMI.hpp"
#include "items/process/ProcessItemHandler.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::platform::sim::Host;
using zelvor::testing::InDirectory;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;
using zelvor::testing::SimulatedHostGuard;
using zelvor::testing::WindowsInstallation;

namespace {

// Above 32 bits: the CPU times must arrive whole.
const unsigned long long kKernelTime = 5000000000ULL;

// The two rows differ on purpose. Process 8000004 gets no image, command line or times, so it
// covers the null path and the empty arguments. Process 8000100 is its child with all of them set.
// That one gets no name here, and the tests expect tool.exe, the last part of its image path.
void describeProcesses(Host& host) {
    host.processTable.process(8000004).name("System").parent(0);
    host.processTable.process(8000100)
        .parent(8000004)
        .image("C:\\Apps\\tool.exe")
        .commandLine("tool.exe --serve")
        .times(kKernelTime, 7);
}

// The handle tool's listing of the tool's process, as a fake in the tools
// directory prints it.
const char* const kFakeHandleTool =
    "#!/bin/sh\n"
    "printf 'Nthandle v4.22 - Handle viewer\\n\\n"
    "------------------------------------------------------------------------------\\n"
    "tool.exe pid: 8000100 CORP\\\\alice\\n"
    "   4C: File  (RW-)   C:\\\\Apps\\\\Data.bin\\n'\n";

// The handler looks for handle.exe as a regular file in the tools directory before it starts
// anything, so a test that expects handles must call this before fetchHandleDataFor.
void placeHandleTool(const WindowsInstallation& installation) {
    installation.placeProgram("handle.exe", kFakeHandleTool);
}

// No feature is set on the context, so the check for forbidden outside tools lets it pass. A test
// that wants that gate closed has to set the feature itself.
EvaluationContext::Ptr backgroundContext() {
    return boost::make_shared<EvaluationContext>(true, "", "", "work");
}

// Returns the first match, or a null pointer when no item has the pid. Callers assert on the
// result before they read its properties.
ProcessItem::Ptr byPid(const ProcessItem::List& list, unsigned int pid) {
    for (const ProcessItem::Ptr& item : list) {
        if (item->PID->value() == pid) {
            return item;
        }
    }
    return ProcessItem::Ptr();
}

}  // namespace

TEST(WindowsProcessListing, EveryPropertyFromTheProcessTable) {
    const SimulatedHostGuard guard;
    describeProcesses(guard.host());
    const ProcessItem::List::Ptr list = boost::make_shared<ProcessItem::List>();
    ProcessItemHandler::enumerateRunningProcesses(backgroundContext(), list);
    // One query serves the whole table. A query for each process would raise this count to two
    // with the rows described above.
    EXPECT_EQ(1u, guard.host().log.count("IWbemServices::ExecQuery"));

    const ProcessItem::Ptr tool = byPid(*list, 8000100);
    ASSERT_TRUE(tool);
    EXPECT_EQ("live", tool->source());
    EXPECT_EQ("tool.exe", tool->Name->value());
    EXPECT_EQ(8000004u, tool->ParentPID->value());
    EXPECT_EQ("C:\\Apps\\tool.exe", tool->Path->value());
    EXPECT_EQ("tool.exe --serve", tool->Arguments->value());
    // 5000000000 does not fit in 32 bits: cut to that width it would arrive as 705032704, so this
    // fails if the time passes through a narrower type on its way.
    EXPECT_EQ(kKernelTime, tool->KernelTime->value());
    EXPECT_EQ(7u, tool->UserTime->value());

    // No executable path and no command line: a null path, empty arguments.
    const ProcessItem::Ptr system = byPid(*list, 8000004);
    ASSERT_TRUE(system);
    EXPECT_TRUE(system->Path->isNull());
    EXPECT_FALSE(system->Arguments->isNull());
    EXPECT_EQ("", system->Arguments->value());
    // A time that the row does not hold arrives as zero.
    EXPECT_EQ(0u, system->KernelTime->value());

    // Picked by id, in the order asked; one not running is left out.
    const ProcessItem::List::Ptr some = boost::make_shared<ProcessItem::List>();
    // The ids are given in the reverse of the order in which the rows were described, so a result
    // in table order would fail. 42 has no row and must neither raise an error nor leave a gap,
    // which is why two items are expected for three ids.
    ProcessItemHandler::describeRunningProcesses(backgroundContext(), {8000100, 42, 8000004}, some);
    ASSERT_EQ(2u, some->size());
    EXPECT_EQ(8000100u, (*some)[0]->PID->value());
    EXPECT_EQ(8000004u, (*some)[1]->PID->value());
}

// Breaks the walk over the process table at three depths: the query itself, the step to the next
// row, and the reading of one property. Each must surface as an exception, because a listing that
// merely ends early would look like a host with fewer processes.
TEST(WindowsProcessListing, AFailedQueryOrReadRaises) {
    const struct {
        const char* call;
        const char* argument;
    } cases[] = {
        {"IWbemServices::ExecQuery", nullptr},
        {"IEnumWbemClassObject::Next", nullptr},
        {"IWbemClassObject::Get", "UserModeTime"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const SimulatedHostGuard guard;
        describeProcesses(guard.host());
        auto& fault = guard.host().faults.answer(c.call, WBEM_E_FAILED);
        // Only the property case narrows its fault to one argument. UserModeTime is the last
        // property the handler reads from a row, so the failure comes when the item has been built
        // and mostly filled.
        if (c.argument != nullptr) {
            fault.whenArgument(c.argument);
        }
        const ProcessItem::List::Ptr list = boost::make_shared<ProcessItem::List>();
        EXPECT_THROW(ProcessItemHandler::enumerateRunningProcesses(backgroundContext(), list),
                     zelvor::common::WindowsErrorException);
        // The exception leaves the handler in the middle of the walk, so this shows that the COM
        // objects opened until then are released while the stack unwinds.
        EXPECT_EQ(0u, guard.host().wmi.openComObjects());
    }
}

// The three gates, in order: a question that forbids outside tools, the
// disk-encryption product, a Windows older than 6.1. Behind a closed gate
// the tool never starts and the later gates are not even asked.
TEST(WindowsProcessHandles, TheHandleToolRunsOnlyBehindOpenGates) {
    const std::string noTools = "3rd party tools required to find handle information";
    const std::string product = "Unable to run handle.exe due to system compatability check";
    const std::string oldOs = "Unable to run handle.exe. OS version is unstable with this tool";
    // Null stands for a question without the feature, which must behave like "1": only an explicit
    // "0" closes the first gate. With two product states and four versions this makes 24
    // combinations.
    const char* const features[] = {nullptr, "1", "0"};
    const struct {
        const char* version;
        bool stable;
    } versions[] = {
        {"5.1.2600", false}, {"6.0.6002", false}, {"6.1.7601", true}, {"10.0.19045", true}};
    for (const char* feature : features) {
        for (const bool productInstalled : {false, true}) {
            for (const auto& version : versions) {
                SCOPED_TRACE(std::string("feature ") + (feature ? feature : "absent") +
                             (productInstalled ? ", product" : ", no product") + ", Windows " +
                             version.version);
                const SimulatedHostGuard guard;
                Host& host = guard.host();
                describeProcesses(host);
                // The handler learns the version from GetVersion, while the test describes it as a
                // WMI row. The expected refusals below rely on the simulated host giving the same
                // version both ways.
                host.wmi.add("Win32_OperatingSystem").set("Version", version.version);
                if (productInstalled) {
                    host.wmi.add("Win32_Service").set("Name", "EAFRCLIMANAGER");
                }
                WindowsInstallation installation(host);
                placeHandleTool(installation);
                // The handler starts the tool by a path relative to the working directory, so the
                // fetch has to run from the installation root.
                const InDirectory inside(installation.root());

                const EvaluationContext::Ptr context = backgroundContext();
                if (feature != nullptr) {
                    // Set before the fetch, which reads the feature from the context as its first
                    // step.
                    context->setFeature(boost::make_shared<features::Enable3rdPartyFeature>(
                        boost::make_shared<features::Feature>('3', feature)));
                }
                const ProcessItem::List::Ptr list = boost::make_shared<ProcessItem::List>();
                ProcessItemHandler::enumerateRunningProcesses(context, list);
                // The listing has already run a query of its own. Taking the count after it means
                // that a later increase can only come from the fetch.
                const unsigned int queriesBefore = host.log.count("IWbemServices::ExecQuery");
                std::string refusal;
                try {
                    // Only a refusal is caught. Any other exception, such as a tool that was not
                    // found, escapes and fails the test instead of passing for a closed gate.
                    ProcessItemHandler::fetchHandleDataFor(context, list);
                } catch (const CannotEvaluateBecause& e) {
                    refusal = e.what();
                }

                const bool toolsForbidden = feature != nullptr && std::string(feature) == "0";
                // The order of the choices mirrors the order of the gates, so the first closed
                // gate supplies the text. With feature "0", the product installed and Windows
                // 5.1.2600, all three are closed and the expected text is the one about 3rd party
                // tools.
                const std::string expected = toolsForbidden     ? noTools
                                             : productInstalled ? product
                                             : !version.stable  ? oldOs
                                                                : "";
                EXPECT_EQ(expected.empty() ? "" : "Cannot evaluate because " + expected, refusal);
                // Counts process starts: exactly one behind open gates, and none after a refusal.
                EXPECT_EQ(expected.empty() ? 1u : 0u, host.log.count("CreateProcessA"));
                // Each gate is asked only when the ones before it are open.
                EXPECT_EQ(!toolsForbidden,
                          host.log.count("IWbemServices::ExecQuery") > queriesBefore);
                // The version check comes last, so an installed product must leave GetVersion
                // uncalled even on a Windows that is too old.
                EXPECT_EQ(!toolsForbidden && !productInstalled, host.log.count("GetVersion") > 0);
                if (expected.empty()) {
                    const ProcessItem::Ptr tool = byPid(*list, 8000100);
                    ASSERT_FALSE(tool->Handles->isNull());
                    ASSERT_EQ(1u, tool->Handles->value()->size());
                    // The fake tool prints C:\Apps\Data.bin, and the parsed handle name is
                    // expected in lower case.
                    EXPECT_EQ("c:\\apps\\data.bin", (*tool->Handles->value())[0]->Name->value());
                }
            }
        }
    }
}

// A tool that is missing or fails is an error of the evaluation, not a
// listing in which no process holds a handle.
TEST(WindowsProcessHandles, AToolThatCannotListIsAnErrorOfTheEvaluation) {
    // The two cases end at different checks in the handler: the missing file is noticed before any
    // process starts, the failing script only by its exit code of 1.
    const struct {
        const char* name;
        const char* script;  // none: no tool
        std::string error;
    } cases[] = {
        {"missing", nullptr, "handle.exe was not found"},
        {"failing", "#!/bin/sh\necho 'Error opening driver' >&2\nexit 1\n",
         "Failed to execute handle.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SimulatedHostGuard guard;
        describeProcesses(guard.host());
        WindowsInstallation installation(guard.host());
        if (c.script != nullptr) {
            installation.placeProgram("handle.exe", c.script);
        }
        const InDirectory inside(installation.root());
        const ProcessItem::List::Ptr list = boost::make_shared<ProcessItem::List>();
        ProcessItemHandler::enumerateRunningProcesses(backgroundContext(), list);
        try {
            ProcessItemHandler::fetchHandleDataFor(backgroundContext(), list);
            // Reached only when the fetch returned normally, which would mean that a failed run
            // had been accepted as a listing.
            ADD_FAILURE() << "no error";
        } catch (const FatalEvaluationException& e) {
            // The text is compared whole and without a prefix, unlike the refusals of the gates,
            // whose text begins with "Cannot evaluate because".
            EXPECT_EQ(c.error, e.what());
        }
    }
}

// The whole way: the foreground run queues the question as the VBScript
// job, Pellrin runs it through a cscript that starts Sarvik in the
// background over the same host, and a later run answers from the stored
// result.
TEST(WindowsProcessQuestions, AnsweredThroughTheBackgroundJob) {
    const SimulatedHostGuard guard;
    describeProcesses(guard.host());
    WindowsInstallation installation(guard.host());
    placeHandleTool(installation);
    installation.runBackgroundJobs(guard.host());
    // The first three indicators describe process 8000100 by name and arguments, by CPU times, and
    // by its open file. The last one asks for a path on process 8000004, whose path is null, so it
    // must not appear in the answer.
    const QuestionSpec question{
        {{"toolname", {{'3', '0', "tool.exe"}, {'5', '2', "--serve"}}},
         {"cputime0", {{'7', '0', std::to_string(kKernelTime)}, {'8', '0', "7"}}},
         {"handle00", {{'A', '2', "data.bin"}, {'2', '0', "File"}}},
         {"nopath00", {{'1', '0', "8000004"}, {'4', '2', "tool"}}}},
        {}};
    const std::string answer =
        "_H(toolname):ProcessItem: [live] tool.exe (8000100) C:\\Apps\\tool.exe\n"
        "_H(cputime0):ProcessItem: [live] tool.exe (8000100) C:\\Apps\\tool.exe\n"
        "_H(handle00):ProcessItem: [live] tool.exe (8000100) C:\\Apps\\tool.exe\n\n";

    const ProgramResult first =
        installation.runSensor("ProcessItem", question.workInput(), question.workFeatures());
    EXPECT_EQ(0, first.exitStatus) << first.err;
    // The first run may already hold the answer if the job finishes quickly enough. Otherwise it
    // must report a new job, and the test waits for the stored result before it asks again.
    if (first.out != answer) {
        EXPECT_EQ("_P():Submitted new job\n", first.out);
        zelvor::pln::Pellrin queue(installation.tools().string(), false);
        // The job is found by a hash of the features and the input, so both must be the same as in
        // the run above. With other values the wait would look for a job that nobody queued.
        const std::string job =
            ProcessItemHandler().generateWorkHash(question.workFeatures(), question.workInput());
        ASSERT_TRUE(
            zelvor::testing::wait_until([&] { return queue.getResult(job, 680) != nullptr; }));
    }
    // Repeats the identical question, which leads to the same job and so to its stored result.
    const ProgramResult answered =
        installation.runSensor("ProcessItem", question.workInput(), question.workFeatures());
    EXPECT_EQ(answer, answered.out) << answered.err;
}
