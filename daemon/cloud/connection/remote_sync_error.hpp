#pragma once
// The error of every cloud operation, with its fixed messages, and the failure of one exchange: a
// transport failure passed on unchanged (callers such as the token refresh look at its code), or a
// RemoteSyncError.

#include <string>
#include <variant>

#include "norvale/platform/http_client.hpp"

namespace norvale::daemon {

struct RemoteSyncError {
    enum class Kind {
        httpStatus,        // the service answered with a status the operation treats as failure
        decodeFailed,      // an answer that is not HTTP, or that the operation cannot read or accept
        disabled,          // remote sync is switched off
        missingBaseUrl,    // no base address, or no endpoint address could be formed from it
        missingSession,    // no device session
        insecureBaseUrl,   // an address that is neither https nor http to this machine
        credentialNotSaved,  // the credential the service issued could not be stored
    };
    Kind kind = Kind::decodeFailed;
    int statusCode = 0;  // httpStatus only
    std::string text;    // httpStatus, decodeFailed and credentialNotSaved

    static RemoteSyncError httpStatus(int statusCode, std::string text) { return {Kind::httpStatus, statusCode, std::move(text)}; }
    static RemoteSyncError decodeFailed(std::string text) { return {Kind::decodeFailed, 0, std::move(text)}; }
    static RemoteSyncError disabled() { return {Kind::disabled, 0, {}}; }
    static RemoteSyncError missingBaseUrl() { return {Kind::missingBaseUrl, 0, {}}; }
    static RemoteSyncError missingSession() { return {Kind::missingSession, 0, {}}; }
    static RemoteSyncError insecureBaseUrl() { return {Kind::insecureBaseUrl, 0, {}}; }
    static RemoteSyncError credentialNotSaved(std::string text) { return {Kind::credentialNotSaved, 0, std::move(text)}; }

    std::string message() const;
    bool operator==(const RemoteSyncError&) const = default;
};

// Why one exchange with the service gave no usable answer.
using RemoteExchangeError = std::variant<platform::HttpError, RemoteSyncError>;

// The readable text of either kind of failure.
std::string message(const RemoteExchangeError& error);

}  // namespace norvale::daemon
