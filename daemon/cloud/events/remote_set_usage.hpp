#pragma once
// The parent's set-usage command: writes how much use counts for one of a child's targets today
// straight into the engine's usage accounting (the cached bundle is not touched).

#include <string_view>

#include "cloud/events/remote_command_envelope.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

class PolicyUsageSetting;

// Keys are read exactly as written, values trimmed of spaces and tabs only. A missing subject
// refuses the command; a missing tracking key means "screen:device"; seconds that are not a whole
// decimal number, or are negative, count as 0. `engine` may be absent (the command then fails).
RemoteCommandReply applySetUsage(const RemoteCommandEnvelope& command, PolicyUsageSetting* engine,
                                 contracts::Timestamp now, std::string_view dayResetTimeLocal);

}  // namespace norvale::daemon
