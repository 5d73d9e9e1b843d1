/*
 * Starts a private copy of the port_helper program through MarkerChild and learns its ports from a
 * file the program writes. The constructor returns only once that file exists and the child is
 * still running, so callers can use the ports at once.
 */
#include "PortHelper.hpp"

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <map>
#include <stdexcept>

#include "MarkerChild.hpp"
#include "ProgramRunner.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace testing {

PortHelper::PortHelper(const Options& options) : _name(options.name) {
    const fs::path image = _dir / _name;
    fs::copy_file(PORT_HELPER_PROGRAM, image);
    // Resolves links in the temporary path, so it equals the path /proc reports for the process.
    _image = fs::canonical(image);
    const fs::path portsFile = _dir / "ports";
    _child.reset(new MarkerChild(
        _image.string(), {_name, portsFile.string(), std::to_string(options.connections),
                          std::to_string(options.listeners), std::to_string(options.udpSockets)}));
    // Stops waiting as soon as the child ends, instead of using up the whole minute. That case
    // also counts as ready, which is how the two error texts below are told apart.
    const bool ready =
        waitFor([&] { return _child->ended() || fs::exists(portsFile); }, std::chrono::seconds(60));
    if (!ready || _child->ended()) {
        throw std::runtime_error(ready ? "port_helper ended early" : "port_helper is too slow");
    }
    std::map<std::string, std::string> ports;
    std::ifstream in(portsFile.string());
    std::string kind, port;
    while (in >> kind >> port) {
        ports[kind] = port;
    }
    // A kind the file does not list gives an empty string.
    tcp = ports["tcp"];
    tcp6 = ports["tcp6"];
    udp = ports["udp"];
    udp6 = ports["udp6"];
}

// Defined here because the header only declares MarkerChild, and unique_ptr needs the complete
// type to delete it.
PortHelper::~PortHelper() = default;

pid_t PortHelper::pid() const {
    return _child->pid();
}

void PortHelper::end() {
    _child->reap();
}

}  // namespace testing
}  // namespace zelvor
