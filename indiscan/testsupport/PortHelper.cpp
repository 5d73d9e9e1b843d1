#include "PortHelper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include "ProgramRunner.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace testing {

PortHelper::PortHelper(const Options& options) : _name(options.name), _pid(-1), _input(-1) {
    const fs::path image = _dir / _name;
    fs::copy_file(PORT_HELPER_PROGRAM, image);
    _image = fs::canonical(image);
    const fs::path portsFile = _dir / "ports";
    std::vector<std::string> argv = {_name, portsFile.string(), std::to_string(options.connections),
                                     std::to_string(options.listeners),
                                     std::to_string(options.udpSockets)};
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(&arg[0]);
    }
    args.push_back(nullptr);

    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    _pid = ::fork();
    if (_pid < 0) {
        ::close(input[0]);
        ::close(input[1]);
        throw std::runtime_error("fork failed");
    }
    if (_pid == 0) {
        ::dup2(input[0], 0);
        ::execv(_image.c_str(), args.data());
        ::_exit(127);
    }
    ::close(input[0]);
    _input = input[1];

    bool ended = false;
    const bool ready = waitFor(
        [&] {
            if (::waitpid(_pid, nullptr, WNOHANG) == _pid) {
                ended = true;
                _pid = -1;
            }
            return ended || fs::exists(portsFile);
        },
        std::chrono::seconds(60));
    if (!ready || ended) {
        end();
        throw std::runtime_error(ended ? "port_helper ended early" : "port_helper is too slow");
    }
    std::map<std::string, std::string> ports;
    std::ifstream in(portsFile.string());
    std::string kind, port;
    while (in >> kind >> port) {
        ports[kind] = port;
    }
    tcp = ports["tcp"];
    tcp6 = ports["tcp6"];
    udp = ports["udp"];
    udp6 = ports["udp6"];
}

PortHelper::~PortHelper() {
    end();
}

void PortHelper::end() {
    if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
        _pid = -1;
    }
    if (_input >= 0) {
        ::close(_input);
        _input = -1;
    }
}

}  // namespace testing
}  // namespace zelvor
