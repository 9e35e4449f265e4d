#pragma once
// Forgetting this machine's pairing and state when the service asks for it: what the cloud client
// needs of the local state wiper.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::daemon {

// Why a wipe could not begin: a snake_case code and a readable message.
struct LocalWipeError {
    std::string code;
    std::string message;
};

class LocalStateWiping {
public:
    virtual ~LocalStateWiping() = default;

    // Clears the pairing and watch settings and leaves the wipe pending for the next start.
    // `trigger` says why ("server_deleted", "command"); `commandId` names the parent's command.
    virtual std::expected<void, LocalWipeError> beginWipe(std::string_view trigger, std::string_view deviceId,
                                                          std::optional<std::string> commandId) = 0;

    // Ends the process so that the next start completes the wipe. Called only after a successful
    // beginWipe.
    virtual void restart() = 0;
};

}  // namespace norvale::daemon
