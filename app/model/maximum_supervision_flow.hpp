#pragma once
// The steps of Maximum Supervision: turn the safeguards on, give the service a moment to report
// whether it has Full Disk Access, and when it has not, show the parent where to grant it and wait
// until the service reports it granted, the wait times out or the parent skips. Every effect on the
// outside is one of the flow's functions, so the steps run the same over fakes.

#include <functional>
#include <stop_token>

#include "model/maximum_supervision_phase.hpp"
#include "norvale/contracts/lumisk_access_wait.hpp"

namespace norvale::app {

struct MaximumSupervisionFlow {
    using Phase = maximum_supervision::Phase;
    using Result = maximum_supervision::Result;

    static constexpr double standardFirstReportTimeout = 15;  // seconds

    // Turns the safeguards on and says whether that worked. It runs to its end even when the flow
    // is stopped meanwhile: an administrator's change under way is not abandoned halfway.
    std::function<bool()> turnOnSafeguards;
    // Shows the parent where to grant the access.
    std::function<void()> showFullDiskAccessGuidance;
    // The polls of the service's access record. Its `reportedSince` is set by run().
    contracts::LumiskAccessWait::Options wait{};
    // How long to wait for the service's first report once the safeguards are on.
    double firstReportTimeout = standardFirstReportTimeout;

    // Runs the steps on the calling thread, handing every phase to `onPhase` in order (the last is
    // always Finished), and returns the result. A stop request ends the waits early: a flow stopped
    // before the service confirmed the access ends as skipped.
    Result run(const std::function<void(const Phase&)>& onPhase, std::stop_token stop = {}) const;
};

}  // namespace norvale::app
