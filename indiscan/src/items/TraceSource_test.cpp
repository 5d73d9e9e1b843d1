// The trace steps of the process and port handlers against real trace
// databases in an installation directory of the test's own (test builds
// only): the feature, the schema version each needs, a database given up on
// once per run, trace items before the others; and a question of each type
// answered from the trace through the programs.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "InstallationTree.hpp"
#include "LogCapture.hpp"
#include "PortHelper.hpp"
#include "QuestionEncoder.hpp"
#include "SiblingDatabases.hpp"
#include "TempDir.hpp"
#include "TestInstallation.hpp"
#include "items/port/PortItemHandler.hpp"
#include "items/process/ProcessItemHandler.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::testing::FeatureSpec;
using zelvor::testing::IndicatorSpec;
using zelvor::testing::InstallationTree;
using zelvor::testing::LogCapture;
using zelvor::testing::NetworkEvent;
using zelvor::testing::PortHelper;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;
using zelvor::testing::RecordedProcess;
using zelvor::testing::ScopedInstallation;
using zelvor::testing::TempDir;
using zelvor::testing::TraceDatabase;
using zelvor::testing::utcText;

namespace {

typedef std::vector<std::string> Lines;

const unsigned int kSelf = static_cast<unsigned int>(::getpid());

std::string anHourAgo() {
    return utcText(std::time(nullptr) - 3600);
}

// A process and a connection of it, as the trace module recorded them.
void record(TraceDatabase& trace, unsigned int pid) {
    trace.addProcess({pid, "/usr/sbin/recorded", 1, "recorded --serve", anHourAgo()});
    trace.addNetworkEvent({anHourAgo(), std::string("10.1.2.3"), 4444u, "/usr/sbin/recorded", pid,
                           std::string("10.9.8.7"), 5555u, "Connection accepted"});
}

class TraceSteps : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_INSTALLATION_SEAM(); }

    // A fresh trace database of the schema version (none: no database).
    void traceOf(const boost::optional<int>& schema) {
        fs::remove(trace);
        if (schema) {
            TraceDatabase database(trace, *schema);
            record(database, kSelf);
        }
    }

    static Lines ask(OpenIocHandler& handler, bool background,
                     const std::vector<IndicatorSpec>& indicators,
                     const std::vector<FeatureSpec>& features) {
        const QuestionSpec question{indicators, features};
        const auto lines =
            handler.evaluate(background, 0, question.workFeatures(), question.workInput());
        return Lines(lines->begin(), lines->end());
    }

    TempDir client;
    const ScopedInstallation installation{client.path()};
    const fs::path trace = client / "monitor.db";
};

struct TraceCase {
    boost::optional<int> schema;
    const char* feature;  // empty: the question does not carry it
    Lines lines;
};

std::vector<FeatureSpec> featuresOf(const TraceCase& c, std::vector<FeatureSpec> features) {
    if (*c.feature != '\0') {
        features.push_back({'T', c.feature});
    }
    return features;
}

std::string selfName() {
    std::string name = zelvor::testing::readFile("/proc/self/comm");
    name.erase(name.find_last_not_of('\n') + 1);
    return name;
}

}  // namespace

// The recorded process first, then the live one (stop on first hit off):
// the sources are not merged.
TEST_F(TraceSteps, ProcessesFromTheTraceFromSchemaVersion14) {
    const std::string self = std::to_string(kSelf);
    const std::string recorded =
        "_H(ioc00001):ProcessItem: [trace] recorded (" + self + ") /usr/sbin/recorded";
    const std::string live = "_H(ioc00001):ProcessItem: [live] " + selfName() + " (" + self + ") ";
    const TraceCase cases[] = {
        {14, "", {recorded, live}},
        {15, "IA", {recorded, live}},
        {14, "MU", {recorded, live}},
        {14, "DU", {live}},
        {13, "", {live}},
        {13, "MU", {"_E():Cannot evaluate because Zelvor Trace must be updated"}},
        {boost::none, "IA", {live}},
        {boost::none, "MU", {"_E():Cannot evaluate because Zelvor Trace is not available"}},
    };
    for (const TraceCase& c : cases) {
        traceOf(c.schema);
        ProcessItemHandler handler;
        EXPECT_EQ(c.lines, ask(handler, true, {{"ioc00001", {{'1', '0', self}}}},
                               featuresOf(c, {{'F', "0"}})))
            << c.schema.value_or(0) << " " << c.feature;
    }
}

TEST_F(TraceSteps, PortsFromTheTraceFromSchemaVersion11) {
    const Lines recorded = {
        "_H(ioc00001):PortItem: [trace] tcp 10.1.2.3:4444 10.9.8.7:5555 process: recorded"};
    const TraceCase cases[] = {
        {11, "", recorded},
        {14, "MU", recorded},
        {11, "DU", {}},
        {10, "IA", {}},
        {10, "MU", {"_E():Cannot evaluate because Zelvor Trace must be updated"}},
        {boost::none, "MU", {"_E():Cannot evaluate because Zelvor Trace is not available"}},
    };
    for (const TraceCase& c : cases) {
        traceOf(c.schema);
        PortItemHandler handler;
        EXPECT_EQ(c.lines,
                  ask(handler, false, {{"ioc00001", {{'2', '0', "4444"}, {'7', '0', "recorded"}}}},
                      featuresOf(c, {})))
            << c.schema.value_or(0) << " " << c.feature;
    }
}

// A database locked all run costs one round of retries: the next indicator
// gets the same warning at once. The other source still answers.
TEST_F(TraceSteps, ATraceLockedAllRunIsGivenUpOnOnce) {
    // The module holds its database while writing it.
    TraceDatabase module(trace, 14);
    record(module, kSelf);
    module.exec("BEGIN EXCLUSIVE");
    LogCapture log;
    PortItemHandler handler;
    const Lines lines =
        ask(handler, false,
            {{"ioc00001", {{'2', '0', "4444"}}}, {"ioc00002", {{'2', '0', "4445"}}}}, {});
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find("_W(ioc00001):Unexpected trace error: ")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("locked")) << lines[0];
    EXPECT_EQ("_W(ioc00002" + lines[0].substr(11), lines[1]);
    EXPECT_EQ(1u, log.count("No more retries permitted"));
}

// A query that outlasts the retries leaves the reader's warning, and later
// indicators skip the database with it.
TEST_F(TraceSteps, AFailingQueryIsGivenUpOnOnce) {
    fs::remove(trace);
    TraceDatabase(trace, 14).exec("DROP TABLE ProcessParentProcessWithUserSummary");
    LogCapture log;
    ProcessItemHandler handler;
    const Lines lines = ask(
        handler, true,
        {{"ioc00001", {{'1', '0', "4294967295"}}}, {"ioc00002", {{'1', '0', "4294967294"}}}}, {});
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find("_W(ioc00001):Trace Database error: ")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("no such table")) << lines[0];
    EXPECT_EQ("_W(ioc00002" + lines[0].substr(11), lines[1]);
    EXPECT_EQ(1u, log.count("No more retries permitted"));
}

// A question that requires the trace ends with one line naming why, when
// the database's version cannot be read (locked past the retries, or no
// version table) or it was given up on for an earlier indicator.
TEST_F(TraceSteps, ATraceThatCannotAnswerEndsAQuestionThatRequiresIt) {
    const std::string cannotRead = "_E():Cannot evaluate because Zelvor Trace cannot be read: ";
    const std::vector<IndicatorSpec> two = {{"ioc00001", {{'1', '0', "4294967295"}}},
                                            {"ioc00002", {{'1', '0', "4294967294"}}}};
    const struct {
        const char* name;
        const char* sql;  // run on the database, whose holder keeps it open meanwhile
        const char* cause;
    } cases[] = {
        {"locked", "BEGIN EXCLUSIVE", "locked"},
        {"no version table", "DROP TABLE TraceVersion", "no such table: TraceVersion"},
        // The first indicator's query gives up; the second finds it given up.
        {"given up earlier", "DROP TABLE ProcessParentProcessWithUserSummary", "no such table"},
    };
    for (const auto& c : cases) {
        fs::remove(trace);
        TraceDatabase module(trace, 14);
        module.exec(c.sql);
        ProcessItemHandler handler;
        const Lines lines = ask(handler, true, two, {{'T', "MU"}});
        ASSERT_EQ(1u, lines.size()) << c.name;
        EXPECT_EQ(0u, lines[0].find(cannotRead)) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find(c.cause)) << lines[0];
    }
}

// Through the programs: Sarvik in an installation tree answers a
// ProcessItem question (in the background, as the job runner runs it) from
// the tree's trace database.
TEST(TraceThroughThePrograms, AProcessItemQuestion) {
    InstallationTree tree;
    {
        TraceDatabase trace(tree.root() / "monitor.db");
        record(trace, 4242);
    }
    const QuestionSpec question{{{"ioc00001", {{'3', '0', "recorded"}, {'5', '2', "--serve"}}}},
                                {{'T', "MU"}}};
    const ProgramResult r = tree.runSensor("ProcessItem", question, {"--background"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("_H(ioc00001):ProcessItem: [trace] recorded (4242) /usr/sbin/recorded\n", r.out);
}

// A PortItem question, answered while the agent waits: one indicator from
// the trace, one from netstat with the owner resolved from its Path term.
TEST(TraceThroughThePrograms, APortItemQuestion) {
    InstallationTree tree;
    {
        TraceDatabase trace(tree.root() / "monitor.db");
        record(trace, 4242);
    }
    PortHelper helper;
    const QuestionSpec question{
        {{"ioc00001", {{'2', '0', "4444"}, {'7', '0', "recorded"}}},
         {"ioc00002", {{'8', '0', helper.image().string()}, {'2', '0', helper.tcp}}}},
        {{'T', "MU"}}};
    const ProgramResult r = tree.runSensor("PortItem", question);
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(
        "_H(ioc00001):PortItem: [trace] tcp 10.1.2.3:4444 10.9.8.7:5555 process: recorded\n"
        "_H(ioc00002):PortItem: [netstat] tcp 127.0.0.1:" +
            helper.tcp + " 0.0.0.0:* LISTEN process: port helper\n",
        r.out);
}

// Something other than a regular file where the trace belongs (a directory,
// or a FIFO nobody writes) is never opened: the question goes on from
// netstat with a warning, or, when it requires the trace, ends naming why.
TEST(TraceThroughThePrograms, ATraceThatIsNotAFileIsNotOpened) {
    InstallationTree tree;
    const fs::path trace = tree.root() / "monitor.db";
    PortHelper helper;
    const std::vector<IndicatorSpec> mine = {{"ioc00001", {{'2', '0', helper.tcp}}}};
    const std::string notAFile = "Invalid db file " + trace.string() + ": not a regular file";
    const std::vector<std::pair<const char*, std::function<void()>>> plants = {
        {"directory", [&] { fs::create_directory(trace); }},
        {"FIFO", [&] { ASSERT_EQ(0, ::mkfifo(trace.c_str(), 0600)); }},
    };
    for (const auto& plant : plants) {
        fs::remove(trace);
        plant.second();
        ProgramOptions options;
        options.deadline = std::chrono::seconds(30);
        const ProgramResult r = tree.runSensor("PortItem", {mine, {}}, {}, options);
        EXPECT_FALSE(r.timedOut) << plant.first;
        EXPECT_EQ("_W(ioc00001):Unexpected trace error: " + notAFile +
                      "\n_H(ioc00001):PortItem: [netstat] tcp 127.0.0.1:" + helper.tcp +
                      " 0.0.0.0:* LISTEN process: port helper\n",
                  r.out)
            << plant.first;
        const ProgramResult required =
            tree.runSensor("PortItem", {mine, {{'T', "MU"}}}, {}, options);
        EXPECT_FALSE(required.timedOut) << plant.first;
        EXPECT_EQ("_E():Cannot evaluate because Zelvor Trace cannot be read: " + notAFile + "\n",
                  required.out)
            << plant.first;
    }
}

// A program installed without the database readers beside it answers a
// question that needs them with an error, and a question that does not as
// before.
TEST(TraceThroughThePrograms, WithoutTheDatabaseReadersBesideIt) {
    InstallationTree tree;
    {
        TraceDatabase trace(tree.root() / "monitor.db");
        record(trace, 4242);
    }
    // A copy, not a link: the readers are looked for beside the program itself.
    fs::remove(tree.tools() / "Sarvik");
    fs::remove(tree.tools() / "libsarvik_databases.so");
    fs::copy_file(zelvor::testing::builtProgram("Sarvik"), tree.tools() / "Sarvik");
    fs::permissions(tree.tools() / "Sarvik", fs::owner_all);

    const QuestionSpec fromTheTrace{{{"ioc00001", {{'3', '0', "recorded"}}}}, {{'T', "MU"}}};
    const ProgramResult r = tree.runSensor("ProcessItem", fromTheTrace, {"--background"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(0u, r.out.find("_E():Cannot load the database readers: " +
                             (tree.tools() / "libsarvik_databases.so").string() + ": "))
        << r.out;

    const QuestionSpec live{{{"ioc00002", {{'3', '0', "Sarvik"}}}}, {{'T', "DU"}}};
    const ProgramResult asked = tree.runSensor("ProcessItem", live, {"--background"});
    EXPECT_EQ(0, asked.exitStatus) << asked.err;
    EXPECT_EQ(0u, asked.out.find("_H(ioc00002):ProcessItem: [live] Sarvik (")) << asked.out;
}
