#pragma once
// Which session-agent processes are alive, per account, learnt from the companion connections
// themselves: a connection whose peer runs the installed agent executable is a sign of life of that
// agent instance. The first sign of each instance is written to the diagnostic log, as a new or
// additional instance ("vantor_em_connected") or as one that replaced an instance now gone
// ("vantor_em_restarted"). The table lives in memory only; an instance that ends is noticed at the
// next observation for the same account.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "companion/companion_caller.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "norvale/platform/process_identity.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {

class CompanionPresenceTracker {
public:
    static constexpr std::string_view logCategory = "companion-presence";

    // `processes` names the executable and identity of a pid; the proc file system when null.
    // `diagnostics` must outlive the tracker.
    CompanionPresenceTracker(MonitorDiagnostics& diagnostics, std::string companionExecutablePath,
                             std::shared_ptr<const platform::ProcessIdentitySource> processes = nullptr,
                             platform::LogSink* logSink = nullptr);

    // Notes the caller when it is a live instance of the agent; writes the event of a new instance
    // before returning. Callers that are not the agent, or whose process is gone, change nothing.
    // Safe from any thread; the table is updated before the event is written, so two connections of
    // one new instance give one event.
    void observe(const CompanionCaller& caller);

private:
    bool isLiveInstance(pid_t pid, const platform::ProcessIdentity& identity) const;

    MonitorDiagnostics& diagnostics_;
    const std::string companionExecutablePath_;
    const std::shared_ptr<const platform::ProcessIdentitySource> processes_;
    const platform::Logger logger_;
    std::mutex mutex_;
    std::map<std::uint32_t, std::map<pid_t, platform::ProcessIdentity>> instances_;  // guarded by mutex_
};

}  // namespace norvale::daemon
