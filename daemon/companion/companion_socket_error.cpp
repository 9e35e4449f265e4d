#include "companion/companion_socket_error.hpp"

namespace norvale::daemon {

std::string CompanionSocketError::text() const {
    switch (kind) {
        case Kind::bindFailed: return "bindFailed(\"" + message + "\")";
        case Kind::payloadTooLarge: return "payloadTooLarge";
        case Kind::requestReadTimeout: return "requestReadTimeout";
        case Kind::serverBusy: return "serverBusy";
    }
    return {};
}

}  // namespace norvale::daemon
