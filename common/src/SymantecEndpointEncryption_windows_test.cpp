/*
 * Checks the installation probe on a simulated host whose WMI objects, registry and files are set
 * up by each test. The fixture turns the recorded system calls into a list of probe names, so a
 * test can compare both the answer and the steps taken to reach it. The stored answer outlives a
 * single call, so it has to be forgotten wherever a scenario must start from nothing.
 */
#include "SymantecEndpointEncryption.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "SimulatedHostGuard.hpp"
#include "WindowsErrorException.hpp"

using zelvor::common::SymantecEndpointEncryption;
using zelvor::common::WindowsErrorException;
using zelvor::testing::SimulatedHostTest;

namespace {

const char* const kKey = "Software\\Encryption Anywhere\\Framework";
// The same key in the 32-bit registry view, which is tried second.
const char* const kTwinKey = "Software\\Wow6432Node\\Encryption Anywhere\\Framework";

class DiskEncryptionProbe : public SimulatedHostTest {
protected:
    // The probes that ran: "service", "driver", "registry".
    std::vector<std::string> probes() const {
        std::vector<std::string> out;
        for (const auto& call : host().log.calls()) {
            if (call.name == "IWbemServices::ExecQuery") {
                // The query text tells the two WMI probes apart: one that does not mention
                // Win32_Service counts as the driver probe.
                out.push_back(call.args[1].find("Win32_Service") != std::string::npos ? "service"
                                                                                      : "driver");
            } else if (call.name == "RegOpenKeyExW" &&
                       call.args[1].find("Encryption Anywhere") != std::string::npos) {
                // One entry for each key opened, so looking in both registry views gives registry
                // twice.
                out.push_back("registry");
            }
        }
        return out;
    }
};

}  // namespace

TEST_F(DiskEncryptionProbe, ServiceThenDriverThenInstallationDirectory) {
    typedef std::vector<std::string> Probes;
    // One registry entry when the first key holds InstallDir, two when the search goes on to the
    // 32-bit view.
    const Probes all = {"service", "driver", "registry"};
    const Probes withTwin = {"service", "driver", "registry", "registry"};
    const struct {
        const char* name;
        bool service;
        const char* driverPath;  // "" for none
        const char* key;         // where InstallDir is; "" for nowhere
        const char* installDir;
        const char* content;  // a file under the directory, "/" a subdirectory, "" nothing
        bool installed;
        Probes probes;
    } cases[] = {
        {"service",
         true,
         "C:\\Windows\\drivers\\EARSFltr.sys",
         kKey,
         "C:\\SEE",
         "a.dll",
         true,
         {"service"}},
        {"driver",
         false,
         "C:\\Windows\\System32\\drivers\\earsfltr.sys",
         "",
         "",
         "",
         true,
         {"service", "driver"}},
        {"another driver", false, "C:\\drivers\\NotEARSFltr.sys", "", "", "", false, withTwin},
        {"directory with a file, blanks trimmed", false, "", kKey, " \tC:\\SEE \t", "a.dll", true,
         all},
        {"directory with a subdirectory", false, "", kKey, "C:\\SEE", "/", true, all},
        {"empty directory", false, "", kKey, "C:\\SEE", "", false, all},
        {"only under the 32-bit twin", false, "", kTwinKey, "C:\\SEE", "a.dll", true, withTwin},
        {"nothing", false, "", "", "", "", false, withTwin},
    };
    for (const auto& c : cases) {
        // Both resets are needed: the first clears the host and its call log, the second the
        // answer stored by the previous case.
        host().reset();
        SymantecEndpointEncryption::forgetProcessState();
        if (c.service) {
            host().wmi.add("Win32_Service").set("Name", "EAFRCLIMANAGER");
        }
        // An unrelated service is present in each case, so the service probe has to select by name
        // and not just find some service.
        host().wmi.add("Win32_Service").set("Name", "Spooler");
        if (*c.driverPath != '\0') {
            host().wmi.add("Win32_SystemDriver").set("PathName", c.driverPath);
        }
        if (*c.key != '\0') {
            host().registry.key(HKEY_LOCAL_MACHINE, c.key).sz("InstallDir", c.installDir);
            host().files.directory("C:\\SEE");
            // A slash asks for a subdirectory in place of a file; an empty string leaves the
            // directory empty.
            if (std::string(c.content) == "/") {
                host().files.directory("C:\\SEE\\bin");
            } else if (*c.content != '\0') {
                host().files.file(std::string("C:\\SEE\\") + c.content, "MZ");
            }
        }
        EXPECT_EQ(c.installed, SymantecEndpointEncryption::isInstalled(true)) << c.name;
        EXPECT_EQ(c.probes, probes()) << c.name;
        // Kept: no probe at all the second time, unless asked to look again.
        const size_t calls = host().log.calls().size();
        EXPECT_EQ(c.installed, SymantecEndpointEncryption::isInstalled(true)) << c.name;
        EXPECT_EQ(calls, host().log.calls().size()) << c.name;
        EXPECT_EQ(c.installed, SymantecEndpointEncryption::isInstalled(false)) << c.name;
        // The cached call added nothing and the uncached one repeated the same probes. For the
        // case named nothing that makes 8 entries, twice the 4 of a single run.
        EXPECT_EQ(2 * c.probes.size(), probes().size()) << c.name;
        // The COM objects handed out during the queries must have been released by now.
        EXPECT_EQ(0u, host().wmi.openComObjects()) << c.name;
    }
}

TEST_F(DiskEncryptionProbe, AFailedProbeStoresNoAnswer) {
    // The second query is the driver probe, so the service probe has already answered no when the
    // failure comes.
    host().faults.answer("IWbemServices::ExecQuery", WBEM_E_SHUTTING_DOWN).onCall(2);
    try {
        SymantecEndpointEncryption::isInstalled(true);
        ADD_FAILURE() << "no error";
    } catch (const WindowsErrorException& error) {
        EXPECT_EQ(0u, std::string(error.what()).find("WMI Enumeration failure")) << error.what();
    }
    EXPECT_EQ((std::vector<std::string>{"service", "driver"}), probes());
    // Asked again with the cache: it probes, as nothing was stored.
    EXPECT_FALSE(SymantecEndpointEncryption::isInstalled(true));
    // The log keeps growing: two entries from the failed attempt, then four from the complete one.
    EXPECT_EQ((std::vector<std::string>{"service", "driver", "service", "driver", "registry",
                                        "registry"}),
              probes());

    // A directory the registry names that is not there.
    SymantecEndpointEncryption::forgetProcessState();
    host().registry.key(HKEY_LOCAL_MACHINE, kKey).sz("InstallDir", "C:\\Missing");
    // The directory does not exist yet, so listing it raises an error instead of giving a negative
    // answer.
    EXPECT_THROW(SymantecEndpointEncryption::isInstalled(true), std::exception);
    host().files.directory("C:\\Missing");
    // The file matters, since an empty directory would count as not installed.
    host().files.file("C:\\Missing\\x", "");
    // Asked with the cache on: a negative answer stored by the failed attempt would make this
    // false.
    EXPECT_TRUE(SymantecEndpointEncryption::isInstalled(true));
}
