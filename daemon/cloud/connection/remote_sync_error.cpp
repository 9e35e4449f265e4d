#include "cloud/connection/remote_sync_error.hpp"

#include <string_view>

namespace norvale::daemon {
namespace {

// `prefix` then `text`, appended into one reserved string (g++ 12 reports a false overflow on the
// inlined `"..." + text` at -O2).
std::string joined(std::string_view prefix, std::string_view text) {
    std::string out;
    out.reserve(prefix.size() + text.size());
    out.append(prefix);
    out.append(text);
    return out;
}

}  // namespace

std::string RemoteSyncError::message() const {
    switch (kind) {
        case Kind::httpStatus: return joined("Remote sync HTTP " + std::to_string(statusCode) + ": ", text);
        case Kind::decodeFailed: return joined("Remote sync decode failed: ", text);
        case Kind::disabled: return "Remote sync is disabled.";
        case Kind::missingBaseUrl: return "Remote sync base URL is not configured.";
        case Kind::missingSession: return "No remote device session is available.";
        case Kind::insecureBaseUrl: return "Remote sync base URL must use https (or http to this machine).";
        case Kind::credentialNotSaved: return joined("Remote sync credential could not be saved: ", text);
    }
    return "Remote sync failed.";
}

std::string message(const RemoteExchangeError& error) {
    if (const auto* transport = std::get_if<platform::HttpError>(&error)) return transport->message;
    return std::get<RemoteSyncError>(error).message();
}

}  // namespace norvale::daemon
