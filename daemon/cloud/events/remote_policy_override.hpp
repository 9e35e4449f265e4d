#pragma once
// Applies a parent's override command on the device: edits the cached policy bundle, saves it, and
// hands the saved bundle to the policy engine at once.

#include <string_view>

#include "cloud/events/remote_command_applicator.hpp"
#include "cloud/events/remote_command_envelope.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

class PolicyBundleInstalling;
class RawPolicyBundleStore;

// The cached bundle is saved before the engine sees it, so a failed save leaves both the file and
// the engine as they were; a failed engine replacement leaves the new bundle saved. `store` and
// `engine` may be absent (the command then fails). Never fails otherwise than by its reply.
RemoteCommandReply applyPolicyOverride(const RemoteCommandEnvelope& command, const RemoteCommandApplicator& applicator,
                                       RawPolicyBundleStore* store, PolicyBundleInstalling* engine,
                                       contracts::Timestamp now, std::string_view dayResetTimeLocal);

}  // namespace norvale::daemon
