#pragma once

#include <memory>
#include <string>

namespace zelvor {
namespace quillon {

// The connection to the destination server. Failures are Poco exceptions:
// Poco::Net::DNSException when the host cannot be found, other
// Poco::Net::NetException for network errors.
class Destination {
public:
    virtual ~Destination() = default;
    virtual void connect() = 0;
    // Like the socket calls: the count sent or received, less than 1 at the end.
    virtual int send(const char* data, int size) = 0;
    virtual int receive(char* buffer, int size) = 0;
    virtual void shutdownSend() = 0;
};

// A TCP connection to host and port (low 16 bits), resolved and connected by
// connect(), with TCP_NODELAY and the platform's receive buffer size.
std::unique_ptr<Destination> makeTcpDestination(const std::string& host, int port);

}  // namespace quillon
}  // namespace zelvor
