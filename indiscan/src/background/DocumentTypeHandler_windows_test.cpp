// The background submission of a foreground run on Windows, through the
// programs: Sarvik over a described host queues the filled VBScript
// template, Pellrin runs it with a stand-in for cscript, and a later run
// answers from the stored result.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <fstream>
#include <functional>
#include <map>

#include "ManualClock.hpp"
#include "Pellrin.hpp"
#include "ProcessWatch.hpp"
#include "QuestionEncoder.hpp"
#include "SimulatedHostGuard.hpp"
#include "WindowsInstallation.hpp"
#include "program/DocumentTypeHandler.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::pln::Pellrin;
using zelvor::pln::PellrinJobResult;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;
using zelvor::testing::SimulatedHostTest;
using zelvor::testing::WindowsInstallation;

namespace {

const QuestionSpec kQuestion{{{"ioc00001", {{'0', '0', "ntdll.dll"}}}}, {}};

// cscript as the job runner starts it ("/nologo <script> /background
// /doctype:<type>"): prints the input the script was filled with and the
// job's arguments. While a "hold" file lies beside it, it first says it
// started and waits (at most a minute) for a "release" file.
const char* const kFakeCscript =
    "#!/bin/sh\n"
    "here=$(dirname \"$0\")\n"
    "if [ -e \"$here/hold\" ]; then\n"
    "  touch \"$here/started\"\n"
    "  i=0\n"
    "  while [ ! -e \"$here/release\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
    "fi\n"
    "sed -n 's/^inputText = \"\\(.*\\)\"$/input=\\1/p' \"$2\"\n"
    "echo \"args=$3 $4\"\n";

class WindowsBackgroundSubmission : public SimulatedHostTest {
protected:
    WindowsBackgroundSubmission()
        : installation(host()),
          fakes(installation.root().parent_path().parent_path() / "fakes"),
          handler("FileItem") {
        fs::create_directories(fakes);
        std::ofstream(cscript().string()) << kFakeCscript;
        fs::permissions(cscript(), fs::owner_all);
        host().processes.program("cscript", cscript().string());
    }
    fs::path cscript() const { return fakes / "cscript"; }
    void hold() { std::ofstream((fakes / "hold").string()); }
    void release() { std::ofstream((fakes / "release").string()); }
    bool started() const { return fs::exists(fakes / "started"); }

    std::string input() const { return kQuestion.workInput(); }
    std::string features() const { return kQuestion.workFeatures(); }
    std::string workHash() const { return handler.generateWorkHash(features(), input()); }
    std::string answerOfTheJob() const {
        return "input=" + input() + "\nargs=/background /doctype:FileItem\n";
    }
    Pellrin::Ptr queue() const {
        return boost::make_shared<Pellrin>(installation.tools().string(), false);
    }
    size_t pending() const {
        const fs::path directory = installation.tools() / "Jobs" / "Pending";
        if (!fs::is_directory(directory)) {
            return 0;
        }
        return static_cast<size_t>(std::distance(fs::directory_iterator(directory), {}));
    }
    void store(int exitCode, const std::string& out) {
        const auto result = boost::make_shared<PellrinJobResult>(
            exitCode, out, "", std::time(nullptr), std::time(nullptr) + 680);
        result->workDigest = handler.generateWorkDigest(features(), input());
        queue()->writeJobResult(workHash(), result);
    }
    ProgramResult ask(const std::string& in, const std::string& feat) {
        return installation.runSensor("FileItem", in, feat);
    }
    ProgramResult ask() { return ask(input(), features()); }

    // A foreground evaluation of the texts, begun now on the test's clock.
    EvaluationContext::Ptr context(const std::string& in, const std::string& feat) {
        const EvaluationContext::Ptr c = boost::make_shared<EvaluationContext>(
            false, feat, in, handler.generateWorkHash(feat, in), clock);
        c->setWorkDigest(handler.generateWorkDigest(feat, in));
        return c;
    }
    // What submitting it ends with: an outcome's name or the error text.
    std::string submit(const EvaluationContext::Ptr& c) {
        try {
            handler.submitSelfBackground(c, 120, 680, "FileItem");
        } catch (const BackgroundTaskSubmitted&) {
            return "submitted";
        } catch (const BackgroundTaskWaiting&) {
            return "waiting";
        } catch (const BackgroundResult& outcome) {
            return "result:" + outcome.result();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "returned";
    }

    // This process in the installation directory, with the programs it
    // starts over the described host, for its lifetime.
    class InInstallation {
    public:
        explicit InInstallation(WindowsInstallation& installation)
            : _before(fs::current_path()), _environment(installation.described().environment()) {
            for (const auto& variable : _environment) {
                ::setenv(variable.first.c_str(), variable.second.c_str(), 1);
            }
            fs::current_path(installation.root());
        }
        ~InInstallation() {
            fs::current_path(_before);
            for (const auto& variable : _environment) {
                ::unsetenv(variable.first.c_str());
            }
        }

    private:
        const fs::path _before;
        const std::map<std::string, std::string> _environment;
    };

    WindowsInstallation installation;
    fs::path fakes;
    NotYetImplementedOpenIocHandler handler;
    const boost::shared_ptr<zelvor::testing::ManualClock> clock =
        boost::make_shared<zelvor::testing::ManualClock>(std::time(nullptr));
};

}  // namespace

TEST_F(WindowsBackgroundSubmission, AStoredResultAnswersWithoutQueueing) {
    const struct {
        int exitCode;
        std::string stored;
        std::string printed;
    } cases[] = {
        {0, "_H(ioc00001):c:\\windows\\system32\\ntdll.dll\n",
         "_H(ioc00001):c:\\windows\\system32\\ntdll.dll\n\n"},
        {1, "Process did not complete in time",
         "_E():Background Task Error: Process did not complete in time\n"},
    };
    for (const auto& c : cases) {
        store(c.exitCode, c.stored);
        const ProgramResult run = ask();
        EXPECT_EQ(0, run.exitStatus) << run.err;
        EXPECT_EQ(c.printed, run.out);
        EXPECT_EQ(0u, pending());
    }
    // The runner was never started.
    for (const auto& report : installation.described().reports()) {
        EXPECT_EQ(std::string::npos, report.program.find("Pellrin")) << report.program;
    }
}

// A runner that ends within the three seconds gives its answer at once (on
// a machine too busy for that, the run says it submitted the job); the
// result is kept for the next run, which answers without a runner.
TEST_F(WindowsBackgroundSubmission, TheRunnersAnswerIsTakenAndKept) {
    const ProgramResult run = ask();
    EXPECT_EQ(0, run.exitStatus) << run.err;
    if (run.out != answerOfTheJob() + "\n") {
        EXPECT_EQ("_P():Submitted new job\n", run.out);
        ASSERT_TRUE(zelvor::testing::wait_until(
            [&] { return queue()->getResult(workHash(), 680) != nullptr; }));
    }
    EXPECT_EQ(0u, pending());
    EXPECT_EQ(answerOfTheJob() + "\n", ask().out);
}

// The runner works on after Sarvik has answered, stores the job's result,
// and the next run answers with it.
TEST_F(WindowsBackgroundSubmission, TheRunnerOutlivesTheRunThatStartedIt) {
    hold();
    const ProgramResult first = ask();
    EXPECT_EQ(0, first.exitStatus) << first.err;
    EXPECT_EQ("_P():Submitted new job\n", first.out);
    ASSERT_TRUE(zelvor::testing::wait_until([&] { return started(); }));
    // Pending while the runner works on it: a second question waits.
    EXPECT_EQ("_P():Waiting for job to execute\n", ask().out);
    EXPECT_FALSE(queue()->getResult(workHash(), 680));
    release();
    ASSERT_TRUE(zelvor::testing::wait_until(
        [&] { return queue()->getResult(workHash(), 680) != nullptr; }));
    EXPECT_EQ(answerOfTheJob() + "\n", ask().out);
}

// Called in-process, as a run in the installation directory would: the
// texts go into a VBScript file, and what cannot go there is refused before
// anything is queued or started.
TEST_F(WindowsBackgroundSubmission, RefusedBeforeAnythingIsQueued) {
    const std::string refused =
        "Question holds characters that cannot be passed to a background job";
    const struct {
        const char* name;
        std::string input;
        std::string features;
        std::string expected;
    } cases[] = {
        {"a quote in the input", input() + "\"", features(), refused},
        {"a quote in the features", input(), "F0011\"", refused},
        {"a line break in the features", input(), "F0011%0A\nx", refused},
        {"a carriage return in the input", input() + "\r", features(), refused},
        {"a % that starts no escape", input() + "%PATH%", features(), refused},
        {"a % at the end of the features", input(), "F0011%2", refused},
        {"missing template", input(), features(), "Unexpected error finding bootstrap script"},
    };
    const InInstallation inside(installation);
    for (const auto& c : cases) {
        if (c.expected != refused) {
            fs::remove(installation.tools() / "bootstrap_template.vbs");
        }
        EXPECT_EQ(c.expected, submit(context(c.input, c.features))) << c.name;
        EXPECT_EQ(0u, pending()) << c.name;
    }
}

// A run that has used its three seconds queues the job and starts the
// runner, but does not wait for it, however quick it is.
TEST_F(WindowsBackgroundSubmission, ABudgetAlreadyUsedIsNotWaitedFor) {
    const InInstallation inside(installation);
    const EvaluationContext::Ptr used = context(input(), features());
    clock->advance(3);
    EXPECT_EQ("submitted", submit(used));
    ASSERT_TRUE(zelvor::testing::wait_until(
        [&] { return queue()->getResult(workHash(), 680) != nullptr; }));
    const PellrinJobResult::Ptr result = queue()->getResult(workHash(), 680);
    EXPECT_EQ(answerOfTheJob(), result->stdOut) << result->exitCode << " " << result->stdErr;
}
