// Holds loopback sockets for the port tests and benchmarks, as another
// process would: a TCP listener and a UDP socket on 127.0.0.1 and on ::1,
// then, when asked, more listeners and UDP sockets on 127.0.0.1 and TCP
// connections to the first listener (both ends held here).
//
//   port_helper <ports file> [connections] [more listeners] [more udp sockets]
//
// Once every socket is open, writes the first four ports to the file as
// "tcp <port>", "tcp6 <port>", "udp <port>" and "udp6 <port>" lines (written
// aside and renamed: a reader sees all of it or nothing), then waits until
// its standard input ends. Exits 1, saying why, when a socket fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "port_helper: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// A socket bound to the loopback address of the family on a port the
// system picks; returns the descriptor and sets the port.
int bound(int family, int type, unsigned short& port) {
    const int fd = ::socket(family, type, 0);
    if (fd < 0) {
        fail("socket");
    }
    sockaddr_storage address{};
    socklen_t size;
    if (family == AF_INET) {
        sockaddr_in& in = reinterpret_cast<sockaddr_in&>(address);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof in;
    } else {
        sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        size = sizeof in6;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
        fail("bind");
    }
    if (type == SOCK_STREAM && ::listen(fd, 128) != 0) {
        fail("listen");
    }
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        fail("getsockname");
    }
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                   : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
    return fd;
}

void connectTo(unsigned short port, int listener) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        fail("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("connect");
    }
    if (::accept(listener, nullptr, nullptr) < 0) {
        fail("accept");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: port_helper <ports file> [connections] [more listeners] "
                     "[more udp sockets]\n");
        return 2;
    }
    const std::string portsFile = argv[1];
    const long connections = argc > 2 ? std::atol(argv[2]) : 0;
    const long listeners = argc > 3 ? std::atol(argv[3]) : 0;
    const long udpSockets = argc > 4 ? std::atol(argv[4]) : 0;

    // Both ends of every connection stay open here.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    unsigned short tcp = 0, tcp6 = 0, udp = 0, udp6 = 0, unused = 0;
    const int listener = bound(AF_INET, SOCK_STREAM, tcp);
    bound(AF_INET6, SOCK_STREAM, tcp6);
    bound(AF_INET, SOCK_DGRAM, udp);
    bound(AF_INET6, SOCK_DGRAM, udp6);
    for (long i = 0; i < listeners; ++i) {
        bound(AF_INET, SOCK_STREAM, unused);
    }
    for (long i = 0; i < udpSockets; ++i) {
        bound(AF_INET, SOCK_DGRAM, unused);
    }
    for (long i = 0; i < connections; ++i) {
        connectTo(tcp, listener);
    }

    const std::string aside = portsFile + ".part";
    {
        std::ofstream out(aside);
        out << "tcp " << tcp << "\ntcp6 " << tcp6 << "\nudp " << udp << "\nudp6 " << udp6 << "\n";
        if (!out.flush()) {
            fail("write " + aside);
        }
    }
    if (std::rename(aside.c_str(), portsFile.c_str()) != 0) {
        fail("rename " + aside);
    }

    char buffer[256];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
