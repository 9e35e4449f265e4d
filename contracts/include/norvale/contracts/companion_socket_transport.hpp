#pragma once
// The client side of one companion exchange: connect to the daemon's socket, write one request
// line, read one response line, all within one time-out. Holds no open resource between calls;
// each call opens its own socket, so calls from several threads are independent.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "norvale/contracts/coding/coding_error.hpp"
#include "norvale/contracts/companion_request.hpp"
#include "norvale/contracts/companion_response.hpp"

namespace norvale::contracts {

struct CompanionSocketTransport {
    // A response still without its newline past this many bytes is refused.
    static constexpr std::size_t maxResponseBytes = 2097152;
    // The longest socket path used; longer ones fail to connect without an attempt.
    static constexpr std::size_t maxSocketPathBytes = 103;

    // A failure of the exchange itself, with a fixed description text.
    struct Failure {
        enum class Kind { connectFailed, timedOut, decodeFailed, sendFailed, emptyResponse, responseTooLarge };

        Kind kind = Kind::sendFailed;
        std::string text;      // connectFailed: the socket path; decodeFailed: what the decoder said
        double seconds = 0.0;  // timedOut: the configured time-out

        static Failure connectFailed(std::string socketPath) {
            return {Kind::connectFailed, std::move(socketPath), 0.0};
        }
        static Failure timedOut(double timeout) { return {Kind::timedOut, {}, timeout}; }
        static Failure decodeFailed(std::string reason) { return {Kind::decodeFailed, std::move(reason), 0.0}; }
        static Failure sendFailed() { return {Kind::sendFailed, {}, 0.0}; }
        static Failure emptyResponse() { return {Kind::emptyResponse, {}, 0.0}; }
        static Failure responseTooLarge() { return {Kind::responseTooLarge, {}, 0.0}; }

        // "could not connect to companion socket at <path>", "companion socket gave no answer within
        // 3.0s", "failed to decode companion response: <reason>", "failed to send companion request",
        // "companion socket closed without a response", "companion response exceeded the size cap".
        std::string errorDescription() const;

        bool operator==(const Failure&) const = default;
    };

    // What send() can fail with: the exchange, or the encoding of the request.
    using SendError = std::variant<Failure, coding::CodingError>;

    std::string socketPath;
    double timeout = 0.0;  // seconds for the whole exchange, connect included

    // Encodes the request, exchanges it and decodes the answer; a response that does not decode is
    // decodeFailed. Blocks for at most about `timeout`.
    std::expected<CompanionPipeResponse, SendError> send(const CompanionPipeRequest& request) const;

    // Sends the request document (without its newline) and returns the first response line
    // (without its newline); bytes after the newline are ignored. When the server closes the
    // connection before taking the whole request, the line it answered before closing is still
    // returned; sendFailed only when there is none. Blocks for at most about `timeout`.
    std::expected<std::string, Failure> exchange(std::string_view request) const;
};

// The description text of either kind of send() error.
std::string errorDescription(const CompanionSocketTransport::SendError& error);

}  // namespace norvale::contracts
