#pragma once

#include <sys/types.h>

#include <boost/filesystem/path.hpp>
#include <memory>
#include <string>

#include "TempDir.hpp"

namespace zelvor {
namespace testing {

class MarkerChild;

// The port_helper program running as a child of the test: an image of its
// own named as argv[0] ("port helper": a name with a blank, as netstat
// prints it), holding loopback sockets. Ended and reaped when the object
// goes, or by end().
class PortHelper {
public:
    struct Options {
        std::string name = "port helper";
        long connections = 0;  // TCP connections to the IPv4 listener
        long listeners = 0;    // more IPv4 listeners
        long udpSockets = 0;   // more IPv4 UDP sockets
    };

    // Starts it and waits until its sockets are open; raises
    // std::runtime_error when it ends or takes too long first.
    explicit PortHelper(const Options& options);
    PortHelper() : PortHelper(Options()) {}
    ~PortHelper();
    PortHelper(const PortHelper&) = delete;
    PortHelper& operator=(const PortHelper&) = delete;

    pid_t pid() const;
    // The image it runs, as /proc names it.
    const boost::filesystem::path& image() const { return _image; }
    const std::string& name() const { return _name; }

    // Ends the helper and waits for it; its sockets and pid are then free.
    void end();

    // Its first listeners' and UDP sockets' ports, in decimal.
    std::string tcp, tcp6, udp, udp6;

private:
    TempDir _dir;
    std::string _name;
    boost::filesystem::path _image;
    std::unique_ptr<MarkerChild> _child;
};

}  // namespace testing
}  // namespace zelvor
