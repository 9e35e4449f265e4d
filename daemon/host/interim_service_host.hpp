#pragma once
// A service host that starts none of the monitoring components yet: it opens the diagnostic log,
// counts an open-ended run's start in the beacon state, and then waits as the full host does (not at
// all after a single sweep, the run duration, or for ever in 60-s steps). It lets the daemon run
// under a supervisor, stop on a signal and record its starts and clean stops until the components
// are built.

#include <chrono>
#include <expected>

#include "host/host_environment.hpp"
#include "host/service_hosting.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

class InterimServiceHost final : public ServiceHosting {
public:
    static constexpr std::chrono::seconds openEndedStep{60};

    struct Dependencies {
        const HostEnvironment* environment = nullptr;  // null: the process's own
        const platform::WallClock* clock = nullptr;    // null: the system clock
        platform::Sleeper* sleeper = nullptr;          // null: the steady clock
        std::filesystem::path procStat = "/proc/stat"; // where the boot time is read
    };

    explicit InterimServiceHost(ServiceHostConfiguration configuration);
    InterimServiceHost(ServiceHostConfiguration configuration, Dependencies dependencies);

    std::expected<void, ServiceHostError> runUntilCancelled() override;

    // Nothing is held in memory yet, so nothing needs saving.
    void stopForSignal(std::chrono::steady_clock::time_point deadline) override;

private:
    ServiceHostConfiguration configuration_;
    Dependencies dependencies_;
    platform::SystemWallClock systemClock_;
    platform::SystemSleeper systemSleeper_;
    platform::Logger logger_;
};

}  // namespace norvale::daemon
