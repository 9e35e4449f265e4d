#include "cloud/connection/token_exchange_draining.hpp"

namespace norvale::daemon {

std::string_view text(TokenExchangeDrainOutcome outcome) {
    switch (outcome) {
        case TokenExchangeDrainOutcome::idle: return "idle";
        case TokenExchangeDrainOutcome::drained: return "drained";
        case TokenExchangeDrainOutcome::expired: return "expired";
    }
    return "idle";
}

}  // namespace norvale::daemon
