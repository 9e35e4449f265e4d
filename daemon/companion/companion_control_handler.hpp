#pragma once
// The actions a child picks in the session agent and sends as the companion command "control":
// "kill" ends the running processes of one watched app of the caller, "request_permission" asks
// the parent to allow an executable that was blocked for where it lies. Every outcome, refusals
// and failures included, is a result for the agent to show; nothing is thrown or logged here.

#include <string_view>

#include "companion/path_permission_request_store.hpp"
#include "monitoring/process_endings.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/companion_request.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "policy_host/policy_core_host.hpp"

namespace norvale::daemon {

namespace CompanionControlAction {
inline constexpr std::string_view kill = "kill";
inline constexpr std::string_view requestPermission = "request_permission";
}  // namespace CompanionControlAction

// Holds no state of its own; every service must outlive it.
class CompanionControlHandler {
public:
    CompanionControlHandler(PolicyCoreHost& policyCoreHost, ProcessEndings& endings,
                            PathPermissionRequestStore& pathPermissionStore, const platform::WallClock& clock);

    // Carries out the request's `action` on its `trackingKey` (and, to ask permission, its
    // `executablePath`) for the caller `subjectPlatformId`, which is passed on unchecked: the
    // enforcer refuses a subject that is no uid. The action is trimmed and lower-cased, the key only
    // trimmed. A "kill" ends its processes together through the daemon's endings (joining one of a
    // process being ended already), and answers once all are over, within about one grace of the
    // enforcer; it waits on the calling thread.
    contracts::CompanionControlResult execute(std::string_view subjectPlatformId,
                                              const contracts::CompanionPipeRequest& request) const;

private:
    contracts::CompanionControlResult kill(std::string_view subjectPlatformId, std::string_view key) const;

    PolicyCoreHost& policyCoreHost_;
    ProcessEndings& endings_;
    PathPermissionRequestStore& pathPermissionStore_;
    const platform::WallClock& clock_;
};

}  // namespace norvale::daemon
