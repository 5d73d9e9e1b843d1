#pragma once

#include <stdexcept>
#include <string>

namespace zelvor {
namespace quillon {

// Quillon's own failures. The relay session turns each into its answer in
// one place (RelaySession::run).
class HTTPException : public std::invalid_argument {
public:
    explicit HTTPException(const std::string& message) : std::invalid_argument(message) {}
    ~HTTPException() override = default;
    const char* what() const noexcept override { return std::invalid_argument::what(); }
};

// A request that cannot be parsed: answered with a 400 reply.
class HTTPBadRequest : public HTTPException {
public:
    explicit HTTPBadRequest(const std::string& message) : HTTPException(message) {}
    ~HTTPBadRequest() override = default;
    const char* what() const noexcept override { return HTTPException::what(); }
};

// The destination's name could not be resolved: a diagnostic line, no reply.
class DestinationNotFound : public HTTPException {
public:
    explicit DestinationNotFound(const std::string& message) : HTTPException(message) {}
};

// Standard input could not be read, or the reply stream could not be
// written: nothing more can reach the client.
class ClientStreamError : public HTTPException {
public:
    explicit ClientStreamError(const std::string& message) : HTTPException(message) {}
};

}  // namespace quillon
}  // namespace zelvor
