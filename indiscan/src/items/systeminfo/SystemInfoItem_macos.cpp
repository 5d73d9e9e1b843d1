/*
 * Makes the system information item for macOS, whose OS and BuildNumber come from the output of
 * sw_vers. Both property names are tied to the same fetch, so whichever is needed first settles
 * the two together. fetchSwVers runs the tool and hands its captured output to parseSwVers, which
 * goes by line position. Failures end in the log and leave null values, so evaluation goes on
 * without them.
 */
#include "items/systeminfo/SystemInfoItem_macos.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <exception>
#include <fstream>
#include <vector>

#include "Exception.hpp"
#include "Logging.hpp"
#include "Subprocess.hpp"
#include "ToolRoot.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

SystemInfoItem::Ptr SystemInfoItem::make() {
    const MacSystemInfoItem::Ptr item = boost::make_shared<MacSystemInfoItem>();
    BOOST_ASSERT(item->allPropertiesExist());
    return item;
}

MacSystemInfoItem::MacSystemInfoItem() {
    createProperties([this](const std::string& name) -> fetch_property_callback_t {
        if (name == "OS" || name == "BuildNumber") {
            // Shared by both names: after one of them was fetched the other is set too, so the
            // tool is not run again.
            return [this]() { return fetchSwVers(); };
        }
        // Copies the name, since the callback is called after the constructor has returned.
        return [name]() { return throwNotYetImplementedFor(name); };
    });
}

MacSystemInfoItem::~MacSystemInfoItem() = default;

bool MacSystemInfoItem::fetchSwVers() {
    // Settled first, so both count as fetched whatever happens next.
    OS->setNull();
    BuildNumber->setNull();
    try {
        common::Subprocess swVers(std::vector<std::string>{platform::tool_path("/usr/bin/sw_vers")},
                                  /*captureStdout=*/true, /*captureStderr=*/false,
                                  /*newProcessGroup=*/true);
        swVers.wait(0, /*killOnTimeout=*/true, /*throwOnTimeout=*/true,
                    common::Subprocess::kMaxStdoutMb);
        // Checked before the output is read, so text printed by a failed run is not used.
        if (swVers.exitCode() != 0) {
            throw common::Exception("sw_vers failed to execute");
        }
        std::ifstream output(swVers.stdOutFile(), std::ios::binary);
        // Parsed into a local first, so an exception up to here leaves both properties null.
        const SwVersOutput parsed = parseSwVers(output);
        *OS = parsed.productName + " " + parsed.productVersion;
        *BuildNumber = parsed.build;
    } catch (const std::exception& error) {
        LOG_WARN("Caught Excepiton on sw_vers: " << error.what());
    }
    BOOST_ASSERT(OS->isSet());
    BOOST_ASSERT(BuildNumber->isSet());
    return true;
}

SwVersOutput parseSwVers(std::istream& output) {
    const char* const defaults[] = {"Mac OS", "", ""};
    std::string values[3];
    for (int i = 0; i < 3; ++i) {
        std::string line;
        // Reset on each pass, so a missing line and a line without a colon both end in the
        // default.
        std::string::size_type colon = std::string::npos;
        if (std::getline(output, line)) {
            colon = line.find(':');
        }
        // Only the first colon splits: "a:  macOS: Server " gives "macOS: Server". A colon at the
        // very end is fine too, as substr at the end of the text gives an empty one.
        values[i] = colon == std::string::npos
                        ? std::string(defaults[i])
                        : boost::algorithm::trim_copy(line.substr(colon + 1));
    }
    return SwVersOutput{values[0], values[1], values[2]};
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
