// The Windows system information item over the simulated host's WMI: in the
// process through the handler, and through the Sarvik program as the agent
// runs it.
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
#include "program/DocumentTypeHandlerManager.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::common::TempFile;
using zelvor::testing::DescribedHost;
using zelvor::testing::FieldSpec;
using zelvor::testing::InstallationTree;
using zelvor::testing::LogCapture;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;
using zelvor::testing::SimulatedHostTest;
using zelvor::testing::TempDir;

namespace {

// Runs the item against a simulated WMI. A test describes the host, puts indicators into a
// QuestionSpec, and compares the lines from answer() and often the recorded queries. The host has
// to be described, and its faults set, before answer() is called, since that is when WMI is read.
class WindowsSystemInfo : public SimulatedHostTest {
protected:
    void SetUp() override { TempFile::setDefaultDirectory(dir.str()); }
    // Runs before the member `dir` is destroyed, so the default directory does not keep pointing
    // at a removed one.
    void TearDown() override { TempFile::setDefaultDirectory("."); }

    // A computer with every class described.
    void describeComputer() {
        // The space before the first bar is deliberate input: the expected OS name has none, so
        // the trim is tested along with the cut.
        host()
            .wmi.add("Win32_OperatingSystem")
            .set("Name",
                 "Microsoft Windows 7 Professional |C:\\Windows|\\Device\\Harddisk0\\Partition2")
            .set("Version", "6.1.7601")
            .set("ServicePackMajorVersion", "1")
            .set("ServicePackMinorVersion", "0")
            .set("FreePhysicalMemory", "6442450944")
            .set("BuildNumber", "7601")
            .set("SystemDirectory", "C:\\Windows\\system32")
            .set("Organization", "")
            .set("RegisteredUser", "Operator")
            .set("LocalDateTime", "20161103094512.500000+060")
            .set("InstallDate", "20150731120000.000000-420");
        host()
            .wmi.add("Win32_ComputerSystem")
            .set("Name", "ENDPOINT7")
            .set("Domain", "WORKGROUP")
            .set("TotalPhysicalMemory", "17179869184");
        host()
            .wmi.add("Win32_BIOS")
            .set("Version", "DELL - 1072009")
            .set("SerialNumber", "")
            .set("ReleaseDate", "20140512000000.000000+000");
        // The order of these two matters. Both fill the same properties, so the second, with type
        // 4, is the one the tests expect to see.
        host().wmi.add("Win32_Processor").set("Name", "First CPU").set("ProcessorType", "3");
        host().wmi.add("Win32_Processor").set("Name", "Second CPU").set("ProcessorType", "4");
        host()
            .wmi.add("Win32_TimeZone")
            .set("StandardName", "Pacific Standard Time")
            .set("DaylightName", "Pacific Daylight Time");
    }

    // Makes a new handler manager for each call and goes through the handler lookup rather than
    // building the item directly. Every line gets a newline, the last one too, so expected texts
    // must end in one; no lines at all give an empty string.
    std::string answer(const QuestionSpec& question) {
        DocumentTypeHandlerManager handlers;
        handlers.discoverForLocal();
        const auto lines = handlers.lookup("systeminfoitem")
                               ->evaluate(false, 0, question.workFeatures(), question.workInput());
        std::string text;
        for (const std::string& line : *lines) {
            text += line + "\n";
        }
        return text;
    }

    // The classes queried, in order.
    std::vector<std::string> queries() const {
        // Argument 0 of ExecQuery is the query language and argument 1 the query text. Repeats are
        // kept, so a group queried twice makes a comparison fail.
        std::vector<std::string> out;
        for (const auto& call : host().log.calls("IWbemServices::ExecQuery")) {
            out.push_back(call.args[1]);
        }
        return out;
    }

    TempDir dir;
};

// The hit text when the operating system group has been read: the OS name, then the build number.
// Both come from describeComputer, so a change there has to be made here too.
const std::string kHit = "SystemInfoItem: Microsoft Windows 7 Professional 7601";

}  // namespace

TEST_F(WindowsSystemInfo, EveryPropertyAsWmiGivesIt) {
    describeComputer();
    // One indicator per property: an "is" term on the value it must have.
    const std::vector<FieldSpec> terms = {
        {'B', '0', "Microsoft Windows 7 Professional"},
        {'C', '0', "6.1.7601.1.0"},
        {'0', '0', "6442450944"},
        {'3', '0', "7601"},
        {'5', '0', "C:\\Windows\\system32"},
        {'G', '0', "Operator"},
        // Offsets and fractions of seconds left out.
        {'4', '0', "2016-11-03T09:45:12Z"},
        {'8', '0', "2015-07-31T12:00:00Z"},
        {'6', '0', "WORKGROUP"},
        {'7', '0', "ENDPOINT7"},
        {'J', '0', "17179869184"},
        {'2', '0', "DELL - 1072009"},
        {'1', '0', "2014-05-12T00:00:00Z"},
        // The last processor listed.
        {'D', '0', "Second CPU"},
        {'E', '0', "4"},
        {'I', '0', "Pacific Standard Time"},
        {'H', '0', "Pacific Daylight Time"},
        // An empty organization is a value; an empty serial number is null.
        {'F', '1', "Someone"},
    };
    QuestionSpec question;
    std::string expected;
    for (size_t i = 0; i < terms.size(); ++i) {
        // Pads the number so that each id has eight characters: 3 gives "term0003" and 12 gives
        // "term0012". This works for up to 100 terms.
        const std::string id = "term" + std::string(i < 10 ? "000" : "00") + std::to_string(i);
        question.indicators.push_back({id, {terms[i]}});
        // Every hit can name the system because the first term already reads the operating system
        // group, which fills OS and BuildNumber together.
        expected += "_H(" + id + "):" + kHit + "\n";
    }
    // Not added to `expected`, so the exact comparison fails if this indicator produces any line.
    question.indicators.push_back({"serial00", {{'A', '1', "anything"}}});
    EXPECT_EQ(expected, answer(question));
    // The order follows the terms above: 'B' is the first to need the operating system, '6' the
    // computer, '2' the BIOS, 'D' the processor and 'I' the time zone. Nineteen indicators still
    // cause only five queries.
    EXPECT_EQ((std::vector<std::string>{
                  "SELECT * FROM Win32_OperatingSystem", "SELECT * FROM Win32_ComputerSystem",
                  "SELECT * FROM Win32_BIOS", "SELECT Name, ProcessorType FROM Win32_Processor",
                  "SELECT * FROM Win32_TimeZone"}),
              queries());
}

TEST_F(WindowsSystemInfo, OnlyTheGroupsTermsReadAreQueried) {
    describeComputer();
    QuestionSpec question{{{"hostname", {{'7', '0', "ENDPOINT7"}}}}, {}};
    // No operating-system term: the bare hit text.
    EXPECT_EQ("_H(hostname):SystemInfoItem: \n", answer(question));
    // Compares the whole list, so a query for the hit text's missing name would show up here.
    EXPECT_EQ((std::vector<std::string>{"SELECT * FROM Win32_ComputerSystem"}), queries());
    // Every COM object opened for the query must have been released by the time the answer is
    // back.
    EXPECT_EQ(0u, host().wmi.openComObjects());
}

TEST_F(WindowsSystemInfo, AFailedQueryWarnsTheIndicatorsThatNeededIt) {
    describeComputer();
    // Two indicators depend on the BIOS and two on other groups, to show that a failed query warns
    // each one that needed it and leaves the rest able to hit.
    const QuestionSpec question{{
                                    {"osname00", {{'B', '2', "Windows"}}},
                                    {"bios0000", {{'2', '2', "DELL"}}},
                                    {"biosnot0", {{'2', '3', "DELL"}}},
                                    {"tzone000", {{'I', '2', "Pacific"}}},
                                },
                                {}};
    // The fault is tied to the text of one query, so this string must stay equal to the one in the
    // item's table; otherwise nothing would fail.
    host()
        .faults.answer("IWbemServices::ExecQuery", WBEM_E_SHUTTING_DOWN)
        .whenArgument("SELECT * FROM Win32_BIOS");
    LogCapture log;
    // The number is WBEM_E_SHUTTING_DOWN, 0x80041033, written as an unsigned decimal.
    const std::string warning =
        "Could not read Win32_BIOS from WMI: WMI Enumeration failure. Last Error Code: 2147749939";
    EXPECT_EQ("_H(osname00):" + kHit + "\n_W(bios0000):" + warning + "\n_W(biosnot0):" + warning +
                  "\n_H(tzone000):" + kHit + "\n",
              answer(question));
    // One log entry against two warnings: the second BIOS indicator uses the kept failure and does
    // not run the query again.
    EXPECT_EQ(1u, log.count("Caught WMI Excepiton on os info. WMI Enumeration failure"));
}

TEST_F(WindowsSystemInfo, WithWmiStoppedEveryTermIsFalseAndSaysWhy) {
    describeComputer();
    // Fails before any query can be sent, so every group that is fetched fails, whatever its
    // class.
    host().faults.answer("CoCreateInstance", REGDB_E_CLASSNOTREG);
    const QuestionSpec question{{
                                    {"osname00", {{'B', '2', "Windows"}}},
                                    {"notos000", {{'B', '3', "Linux"}, {'7', '1', "x"}}},
                                },
                                {}};
    LogCapture log;
    const std::string lines = answer(question);
    // Position 0 means that the answer begins with this text. Only the start of the message is
    // compared; the rest of it is left open.
    EXPECT_EQ(0u, lines.find("_W(osname00):Could not read Win32_OperatingSystem from WMI: COM "
                             "failure creating instance"))
        << lines;
    EXPECT_NE(std::string::npos, lines.find("_W(notos000):Could not read ")) << lines;
    EXPECT_EQ(std::string::npos, lines.find("_H(")) << lines;
    // Once per group fetched.
    EXPECT_EQ(1u, log.count("Caught WMI Excepiton on os info. COM failure creating instance"));
}

TEST_F(WindowsSystemInfo, AFailureMidGroupKeepsWhatWasRead) {
    // A malformed number where WMI gives text: the project's exception.
    host()
        .wmi.add("Win32_OperatingSystem")
        .set("Name", "Windows 10")
        .set("Version", "10.0.19045")
        .raw("FreePhysicalMemory", "lots")
        .set("BuildNumber", "19045");
    // One indicator on each side of the failure. No service pack is described, and its two numbers
    // read as 0, hence "10.0.19045.0.0". The build number is described, but the fetch reads it
    // after the memory and so never gets there.
    const QuestionSpec question{{
                                    {"osname00", {{'B', '0', "Windows 10"}}},
                                    {"patch000", {{'C', '0', "10.0.19045.0.0"}}},
                                    {"build000", {{'3', '0', "19045"}}},
                                },
                                {}};
    // The first two indicators hit and therefore get no warning, although their group failed; only
    // the build, left null, is reported.
    const std::string lines = answer(question);
    // Name and patch level read before the failure; the build is null, so
    // the hit text has nothing after the name.
    EXPECT_EQ(0u, lines.find("_H(osname00):SystemInfoItem: Windows 10\n_H(patch000):")) << lines;
    EXPECT_NE(std::string::npos,
              lines.find("_W(build000):Could not read Win32_OperatingSystem from WMI: Invalid WMI "
                         "unsigned 64-bit number: lots"))
        << lines;
}

#if defined(ZELVOR_TEST_SEAMS)
// Runs the sensor as a program of its own, so the host description travels in its environment and
// the calls come back in a report instead of through host().
TEST_F(WindowsSystemInfo, SarvikAnswersOverTheDescribedComputer) {
    describeComputer();
    InstallationTree tree;
    zelvor::testing::describe_installation(tree.root().string());
    const DescribedHost described;
    ProgramOptions options;
    options.env = described.environment();
    // The third indicator names the processor that the second one overwrites, so it gives no line:
    // its query worked and there is nothing to warn of. The last has a term with the code '9',
    // which is answered with an error even though its hostname term would match.
    const QuestionSpec question{{
                                    {"osbuild0", {{'B', '2', "Windows 7"}, {'3', '0', "7601"}}},
                                    {"hostname", {{'7', '0', "ENDPOINT7"}}},
                                    {"nomatch0", {{'D', '2', "First"}}},
                                    {"unknown9", {{'7', '0', "ENDPOINT7"}, {'9', '0', "x"}}},
                                },
                                {}};
    const ProgramResult r = tree.runSensor("SystemInfoItem", question, {}, options);
    // The operating system was read for the first indicator: every hit
    // names it. (The clean-up after the answer may add a line of its own.)
    const std::string lines = "_H(osbuild0):" + kHit + "\n_H(hostname):" + kHit +
                              "\n_E(unknown9):Internal Error: One or more terms not implemented\n";
    // Compares just the start of the output, as long as the expected text; substr accepts a
    // shorter output too, and the comparison then fails.
    EXPECT_EQ(lines, r.out.substr(0, lines.size()));
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(fs::is_empty(tree.jobs() / "Pending"));  // answered at once
    // Three groups read, every COM object and string given back.
    const auto report = described.reportOf("Sarvik");
    // The list names what was still open at the end, so a leak shows up by name in the test's
    // message.
    EXPECT_EQ((std::vector<std::string>{}), report.open);
    size_t queried = 0;
    for (const auto& call : report.calls) {
        queried += call.name == "IWbemServices::ExecQuery" ? 1 : 0;
    }
    // Operating system, computer and processor. The hostname is asked for by two indicators but
    // costs one query, and the BIOS and time zone are not read at all.
    EXPECT_EQ(3u, queried);
}
#endif
