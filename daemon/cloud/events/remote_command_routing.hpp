#pragma once
// Which part of the device carries out a parent's command, chosen by the command's type. The
// service and older parent apps spell types loosely ("Block-Now", " REFRESH_POLICY\n"), so every
// comparison goes through one normal form.

#include <string>
#include <string_view>

namespace norvale::daemon {

class RemoteCommandApplicator;

enum class RemoteCommandRoute {
    refreshPolicy,        // fetch the policy from the service now
    reportLocalAccounts,  // report this machine's accounts now
    setUsage,             // set a child's counted usage
    parentGuidance,       // hand a message to the child
    policyOverride,       // block, unblock, unlock or extra time in the cached policy
    localWipe,            // forget this machine's pairing and state
    unsupported,          // nothing on this device handles it
};

// `type` trimmed of Unicode white space and line breaks, every "-" replaced by "_", lower-cased.
std::string normalizedCommandType(std::string_view type);

// The route of a command type. The policy override types are the ones `applicator` has a kind
// for. The wipe types route to localWipe here; the caller decides what a wipe without a wiper is.
RemoteCommandRoute remoteCommandRoute(std::string_view type, const RemoteCommandApplicator& applicator);

}  // namespace norvale::daemon
