/*
 * Makes the system information item for Linux, where just the OS property has a real fetch. The
 * constructor ties each property name to a callback, and evaluation later calls those it needs, so
 * building an item reads nothing. fetchOS tries the release files and then uname, turning failures
 * into log lines.
 */
#include "items/systeminfo/SystemInfoItem_linux.hpp"

#include <boost/assert.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <exception>

#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

SystemInfoItem::Ptr SystemInfoItem::make() {
    const LinuxSystemInfoItem::Ptr item = boost::make_shared<LinuxSystemInfoItem>();
    BOOST_ASSERT(item->allPropertiesExist());
    return item;
}

LinuxSystemInfoItem::Sources::Sources(const std::string& root)
    : lsbRelease((boost::filesystem::path(root) / "etc" / "lsb-release").string()),
      redhatRelease((boost::filesystem::path(root) / "etc" / "redhat-release").string()),
      unameCommand(kUnameCommand),
      unameTimeoutSecs(kUnameTimeoutSecs) {}

LinuxSystemInfoItem::LinuxSystemInfoItem() : LinuxSystemInfoItem(Sources()) {}

LinuxSystemInfoItem::LinuxSystemInfoItem(const Sources& sources) : _sources(sources) {
    createProperties([this](const std::string& name) -> fetch_property_callback_t {
        if (name == "OS") {
            // The callback holds this, so it is valid only while the item lives.
            return [this]() { return fetchOS(); };
        }
        // The name is captured by value because the callback runs long after the constructor's
        // argument is gone.
        return [name]() { return throwNotYetImplementedFor(name); };
    });
}

LinuxSystemInfoItem::~LinuxSystemInfoItem() = default;

bool LinuxSystemInfoItem::fetchOS() {
    // Set before anything can fail, so OS is settled whatever happens.
    *OS = "Linux";

    std::string text;
    try {
        if (boost::filesystem::exists(_sources.lsbRelease)) {
            LOG_DEBUG("Found release file: " << _sources.lsbRelease);
            text = parseEtcLsbRelease(_sources.lsbRelease);
        } else if (boost::filesystem::exists(_sources.redhatRelease)) {
            LOG_DEBUG("Found release file: " << _sources.redhatRelease);
            text = parseEtcRedhatRelease(_sources.redhatRelease);
        }
    } catch (const std::exception&) {
        LOG_WARN("Caught release parsign exception. Will use uname fallback");
    }

    // Empty text has three causes: no release file, a parser that threw, or a description that is
    // itself empty. Each leads to uname.
    if (text.empty()) {
        try {
            text = getUnixUnameRS(_sources.unameCommand, _sources.unameTimeoutSecs);
        } catch (const std::exception& error) {
            LOG_WARN("Caught Excepiton on uname: " << error.what());
        }
    }

    // With no text from any source the plain "Linux" set at the start stays.
    if (!text.empty()) {
        *OS = "Linux " + text;
    }
    BOOST_ASSERT(OS->isSet());
    return true;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
