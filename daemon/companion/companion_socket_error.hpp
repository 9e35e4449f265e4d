#pragma once

#include <string>

namespace norvale::daemon {

// Why the companion server could not start, or could not take a connection's request.
struct CompanionSocketError {
    enum class Kind {
        bindFailed,          // every failure to start, and a request that ends without its newline
        payloadTooLarge,     // more than the request cap without a newline
        requestReadTimeout,  // the request did not arrive within the read deadline
        serverBusy,          // every connection slot was taken
    };

    Kind kind = Kind::bindFailed;
    std::string message;  // bindFailed only

    static CompanionSocketError bindFailed(std::string message) { return {Kind::bindFailed, std::move(message)}; }
    static CompanionSocketError payloadTooLarge() { return {Kind::payloadTooLarge, {}}; }
    static CompanionSocketError requestReadTimeout() { return {Kind::requestReadTimeout, {}}; }
    static CompanionSocketError serverBusy() { return {Kind::serverBusy, {}}; }

    // The text used in log lines, in the error of responses and by the host: the case name, and for
    // bindFailed the message after it in quotes and parentheses: bindFailed("socket() failed").
    std::string text() const;

    bool operator==(const CompanionSocketError&) const = default;
};

}  // namespace norvale::daemon
