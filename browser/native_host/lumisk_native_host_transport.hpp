#pragma once
// How the native host's session reaches the daemon: one companion exchange per call. The socket
// transport is the real one; tests put a fake in its place.

#include <expected>

#include "norvale/contracts/companion_request.hpp"
#include "norvale/contracts/companion_response.hpp"
#include "norvale/contracts/companion_socket_transport.hpp"

namespace norvale::browser {

class LumiskNativeHostTransport {
public:
    // Either a failure of the exchange itself or a request that could not be encoded.
    using Error = contracts::CompanionSocketTransport::SendError;

    virtual ~LumiskNativeHostTransport() = default;
    // The daemon's answer to `request`, or why none came. Blocks until the exchange ends.
    virtual std::expected<contracts::CompanionPipeResponse, Error> send(const contracts::CompanionPipeRequest& request) = 0;
};

// The exchange over the daemon's companion socket, one connection per request.
class CompanionSocketHostTransport final : public LumiskNativeHostTransport {
public:
    explicit CompanionSocketHostTransport(contracts::CompanionSocketTransport socket) : socket_(std::move(socket)) {}

    std::expected<contracts::CompanionPipeResponse, Error> send(const contracts::CompanionPipeRequest& request) override {
        return socket_.send(request);
    }

    const contracts::CompanionSocketTransport& socket() const { return socket_; }

private:
    contracts::CompanionSocketTransport socket_;
};

}  // namespace norvale::browser
