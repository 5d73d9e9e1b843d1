/*
 * Implements the destination connection over a Poco stream socket. The factory only stores host
 * and port; connect() then resolves the name, opens the socket and tunes it. It has to succeed
 * before send, receive or shutdownSend, which dereference the socket without a check.
 */
#include "Destination.hpp"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include "QuillonPlatform.hpp"

namespace zelvor {
namespace quillon {

namespace {

class TcpDestination : public Destination {
public:
    TcpDestination(const std::string& host, int port) : _host(host), _port(port) {}
    ~TcpDestination() override {
        if (_socket) {
            // close() may throw a Poco exception, and one that left a destructor would end the
            // program, so it is dropped here.
            try {
                _socket->close();
            } catch (...) {
            }
        }
    }

    void connect() override {
        // The mask keeps the value within what the cast can hold: 65616 becomes 80.
        _address.reset(
            new Poco::Net::SocketAddress(_host, static_cast<Poco::UInt16>(_port & 0xFFFF)));
        _socket.reset(new Poco::Net::StreamSocket(*_address));
        if (const int size = platform::receiveBufferSize()) {
            _socket->setReceiveBufferSize(size);
        }
        _socket->setNoDelay(true);
    }
    int send(const char* data, int size) override { return _socket->sendBytes(data, size); }
    int receive(char* buffer, int size) override { return _socket->receiveBytes(buffer, size); }
    void shutdownSend() override { _socket->shutdownSend(); }

private:
    std::string _host;
    int _port;
    std::unique_ptr<Poco::Net::SocketAddress> _address;
    std::unique_ptr<Poco::Net::StreamSocket> _socket;
};

}  // namespace

std::unique_ptr<Destination> makeTcpDestination(const std::string& host, int port) {
    return std::unique_ptr<Destination>(new TcpDestination(host, port));
}

}  // namespace quillon
}  // namespace zelvor
