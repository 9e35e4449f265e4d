#include "model/maximum_supervision_flow.hpp"

#include <chrono>
#include <optional>

namespace norvale::app {

namespace ms = maximum_supervision;

MaximumSupervisionFlow::Result MaximumSupervisionFlow::run(const std::function<void(const Phase&)>& onPhase,
                                                           std::stop_token stop) const {
    const auto finish = [&](Result result) {
        onPhase(ms::Finished{result});
        return result;
    };
    onPhase(ms::TurningOnSafeguards{});

    auto options = wait;
    if (!options.now) {
        options.now = [] {
            return std::chrono::time_point_cast<contracts::Timestamp::duration>(std::chrono::system_clock::now());
        };
    }
    // Only what the service reports from now on counts: an older record may describe an earlier
    // installation or a switch that was turned off since.
    options.reportedSince = options.now();
    const contracts::LumiskAccessWait poller(std::move(options));

    if (!turnOnSafeguards || !turnOnSafeguards()) return finish(ms::SafeguardsFailed{});

    const std::optional<bool> first = poller.firstReport(firstReportTimeout, stop);
    if (first == true) return finish(ms::On{});
    onPhase(ms::WaitingForFullDiskAccess{first});
    if (showFullDiskAccessGuidance) showFullDiskAccessGuidance();

    const auto outcome = poller.run([&](std::optional<bool> report) { onPhase(ms::WaitingForFullDiskAccess{report}); },
                                    stop);
    using Kind = contracts::LumiskAccessWait::Outcome::Kind;
    switch (outcome.kind) {
    case Kind::granted:
        return finish(ms::On{});
    case Kind::timedOut:
        return finish(ms::OnWithoutSafariRepair{ms::TimedOut{outcome.lastReport}});
    case Kind::cancelled:
        break;
    }
    return finish(ms::OnWithoutSafariRepair{ms::Skipped{outcome.lastReport}});
}

}  // namespace norvale::app
