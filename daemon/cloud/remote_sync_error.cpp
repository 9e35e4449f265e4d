#include "cloud/remote_sync_error.hpp"

namespace norvale::daemon {

std::string RemoteSyncError::message() const {
    switch (kind) {
        case Kind::httpStatus: return "Remote sync HTTP " + std::to_string(statusCode) + ": " + text;
        case Kind::decodeFailed: return "Remote sync decode failed: " + text;
        case Kind::disabled: return "Remote sync is disabled.";
        case Kind::missingBaseUrl: return "Remote sync base URL is not configured.";
        case Kind::missingSession: return "No remote device session is available.";
        case Kind::insecureBaseUrl: return "Remote sync base URL must use https (or http to this machine).";
        case Kind::credentialNotSaved: return "Remote sync credential could not be saved: " + text;
    }
    return "Remote sync failed.";
}

std::string message(const RemoteExchangeError& error) {
    if (const auto* transport = std::get_if<platform::HttpError>(&error)) return transport->message;
    return std::get<RemoteSyncError>(error).message();
}

}  // namespace norvale::daemon
