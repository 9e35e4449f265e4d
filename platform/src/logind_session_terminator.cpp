#include "norvale/platform/logind_session_terminator.hpp"

#include <string_view>

#include "logind_names.hpp"
#include "sd_bus_client.hpp"

namespace norvale::platform {

LogindSessionTerminator::LogindSessionTerminator(std::string busAddress, std::chrono::milliseconds callTimeout)
    : busAddress_(std::move(busAddress)), callTimeout_(callTimeout) {}

std::expected<void, TerminateFailure> LogindSessionTerminator::terminateUser(std::uint32_t uid) const {
    const sdbus::Bus bus = sdbus::connect(busAddress_, callTimeout_);
    if (!bus) return std::unexpected(TerminateFailure{.answered = false, .message = "the bus cannot be reached"});
    sdbus::Error error;
    if (sd_bus_call_method(bus.get(), logind::service, logind::managerPath, logind::managerInterface, "TerminateUser",
                           error.get(), nullptr, "u", uid) >= 0) {
        return {};
    }
    // Errors of the bus itself, of this end's connection ("System.Error.*", from an errno), or a wait
    // that ran out mean the manager never saw the request.
    const char* name = error.name();
    const bool unanswered = name == nullptr || std::string_view(name).starts_with("System.Error.") ||
                            error.is(SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                            error.is(SD_BUS_ERROR_NAME_HAS_NO_OWNER) || error.is(SD_BUS_ERROR_NO_REPLY) ||
                            error.is(SD_BUS_ERROR_TIMEOUT) || error.is(SD_BUS_ERROR_DISCONNECTED);
    return std::unexpected(TerminateFailure{.answered = !unanswered, .message = error.text("the call failed")});
}

}  // namespace norvale::platform
