#pragma once
// Told after the cloud client applied a parent's command, so that a changed policy or usage takes
// effect on the running sessions at once instead of at the next sweep. The monitoring orchestrator
// implements it; the cloud client holds it as an optional collaborator.

#include <string>

namespace norvale::daemon {

class RemoteCommandAppliedSink {
public:
    virtual ~RemoteCommandAppliedSink() = default;

    // Returns once the effect of command `commandId` has been looked at; never fails.
    virtual void commandApplied(const std::string& commandId) = 0;
};

}  // namespace norvale::daemon
