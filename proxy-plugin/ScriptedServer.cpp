/*
 * Runs a TCP server on the loopback address that plays a list of steps to one client and records
 * what that client sends. The constructor binds, listens and starts a thread; serve() accepts the
 * connection and play() carries out the script, calling drain() while it waits so that incoming
 * bytes keep being collected. A single deadline, counted from construction, limits the waiting in
 * all steps together. The thread fills _received, so received() joins it before reading the text.
 */
#include "ScriptedServer.hpp"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zelvor {
namespace testing {

namespace {

// Binding to port 0 lets the kernel choose a free port, and getsockname() reads back which one it
// was. The caller owns the returned descriptor.
int boundSocket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Never negative, so callers can test for 0. Less than a full millisecond left already counts as
// expired.
int msLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Whether every byte sent on the connection has been read by its peer on
// this machine: none waits in the connection's send queue, nor in the
// peer's receive queue (the kernel's table, "tx_queue:rx_queue" by local
// address).
bool takenByPeer(int connection) {
    int unsent = 0;
    if (::ioctl(connection, SIOCOUTQ, &unsent) != 0 || unsent != 0) {
        return false;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return false;
    }
    char local[32];
    std::snprintf(local, sizeof(local), "%08X:%04X", peer.sin_addr.s_addr, ntohs(peer.sin_port));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues;
        fields >> slot >> address >> remote >> state >> queues;
        if (address == local) {
            // Eight hex digits and the colon come before the receive queue, hence offset 9:
            // "00000000:0000001A" means that 26 bytes are still unread.
            return queues.size() > 9 && std::stoul(queues.substr(9), nullptr, 16) == 0;
        }
    }
    return false;
}

}  // namespace

// The port was just free and nobody listens on it once the socket is closed, so connecting is
// refused unless another program takes it meanwhile.
int refusedPort() {
    int port = 0;
    ::close(boundSocket(port));
    return port;
}

ScriptedServer::ScriptedServer(std::vector<Step> script, std::chrono::milliseconds deadline)
    : _script(std::move(script)), _deadline(std::chrono::steady_clock::now() + deadline) {
    _listener = boundSocket(_port);
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns and waits in the backlog. The descriptor is closed by hand on failure, because no
    // destructor runs for an object whose constructor threw.
    if (::listen(_listener, 8) != 0) {
        ::close(_listener);
        throw std::runtime_error("listen failed");
    }
    _thread = std::thread([this] { serve(); });
}

// _stop only ends the wait for a connection; a script already playing goes on to its end or the
// deadline, and the join waits for it. The listener is closed last because the thread polls it.
ScriptedServer::~ScriptedServer() {
    _stop = true;
    if (_thread.joinable()) {
        _thread.join();
    }
    ::close(_listener);
}

std::string ScriptedServer::received() {
    _stop = true;
    if (_thread.joinable()) {
        _thread.join();
    }
    return _received;
}

void ScriptedServer::serve() {
    int connection = -1;
    while (connection < 0 && msLeft(_deadline) > 0) {
        // Once stopped, one last look: a client that has connected and ended
        // may still wait in the backlog.
        const bool last = _stop;
        pollfd p{_listener, POLLIN, 0};
        // The wait is cut into 10 ms slices so that a stop is noticed soon. The flag was copied
        // before polling, so a stop set during the poll still allows one more look.
        if (::poll(&p, 1, last ? 0 : 10) > 0) {
            connection = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (last) {
            break;
        }
    }
    if (connection < 0) {
        return;
    }
    play(connection);
}

// Reads what is there (waiting up to timeoutMs for it); false once the client
// has closed or failed.
bool ScriptedServer::drain(int connection, int timeoutMs) {
    // Once the client is done this stays false, without polling the connection again.
    if (_peerDone) {
        return false;
    }
    pollfd p{connection, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) {
        return true;
    }
    char buffer[65536];
    const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
    if (n > 0) {
        _received.append(buffer, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    _peerDone = true;
    return false;
}

// A step that runs out of time closes the connection and returns, which leaves _completed unset.
void ScriptedServer::play(int connection) {
    bool open = true;
    for (const Step& step : _script) {
        switch (step.kind) {
            case Step::Kind::Send: {
                size_t sent = 0;
                while (sent < step.bytes.size() && msLeft(_deadline) > 0) {
                    pollfd p{connection, POLLOUT, 0};
                    if (::poll(&p, 1, 10) > 0) {
                        // MSG_NOSIGNAL turns a write to a closed connection into an error instead
                        // of a SIGPIPE that would end the process.
                        const ssize_t n = ::send(connection, step.bytes.data() + sent,
                                                 step.bytes.size() - sent, MSG_NOSIGNAL);
                        if (n < 0 && errno != EINTR && errno != EAGAIN) {
                            break;
                        }
                        sent += n > 0 ? static_cast<size_t>(n) : 0;
                    }
                    // Reading between sends keeps both sides from blocking on full buffers when
                    // the client is still writing.
                    drain(connection, 0);
                }
                if (sent < step.bytes.size()) {
                    ::close(connection);
                    return;
                }
                break;
            }
            case Step::Kind::WaitUntil:
                while (!step.condition()) {
                    if (msLeft(_deadline) == 0) {
                        ::close(connection);
                        return;
                    }
                    drain(connection, 10);
                }
                break;
            case Step::Kind::WaitUntilTaken:
                while (!takenByPeer(connection)) {
                    if (msLeft(_deadline) == 0) {
                        ::close(connection);
                        return;
                    }
                    drain(connection, 10);
                }
                break;
            case Step::Kind::WaitForRequestEnd:
                // drain() turns false when the client closes its sending side or the connection
                // fails.
                while (drain(connection, 10)) {
                    if (msLeft(_deadline) == 0) {
                        ::close(connection);
                        return;
                    }
                }
                break;
            case Step::Kind::ShutdownSend:
                ::shutdown(connection, SHUT_WR);
                break;
            case Step::Kind::Reset: {
                // Lingering for zero seconds makes the final close() send a reset instead of an
                // orderly end. Later steps are skipped, yet the script counts as completed.
                linger hard{1, 0};
                ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
                open = false;
                break;
            }
        }
        if (!open) {
            break;
        }
    }
    _completed = true;
    // Reads on until the client closes, so the record holds its late bytes too, and closing with
    // unread data does not cause a reset.
    while (open && drain(connection, 10) && msLeft(_deadline) > 0) {
    }
    ::close(connection);
}

}  // namespace testing
}  // namespace zelvor
