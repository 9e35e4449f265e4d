#include "norvale/contracts/lumisk_access_wait.hpp"

#include <algorithm>
#include <chrono>

#include "norvale/contracts/vantor_paths.hpp"
#include "norvale/platform/sleeper.hpp"

namespace norvale::contracts {

namespace {

double epochSeconds(Timestamp instant) {
    return std::chrono::duration<double>(instant.time_since_epoch()).count();
}

}  // namespace

LumiskAccessWait::LumiskAccessWait() : LumiskAccessWait(Options{}) {}

LumiskAccessWait::LumiskAccessWait(Options options) : options_(std::move(options)) {
    if (!(options_.timeout > 0)) options_.timeout = 0;
    if (!(options_.pollInterval >= minimumPollInterval)) options_.pollInterval = minimumPollInterval;
    if (!options_.read) {
        options_.read = [] { return LumiskAccessStatus::read(std::string(VantorPaths::lumiskAccessStatusFile)); };
    }
    if (!options_.now) {
        options_.now = [] { return std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now()); };
    }
    if (!options_.sleep) {
        options_.sleep = [](double seconds, std::stop_token stop) {
            platform::SystemSleeper().sleepFor(std::chrono::duration<double>(std::max(seconds, 0.0)), std::move(stop));
        };
    }
}

double LumiskAccessWait::secondsNow() const { return epochSeconds(options_.now()); }

std::optional<bool> LumiskAccessWait::currentReport() const {
    const std::optional<LumiskAccessStatus> status = options_.read();
    if (!status) return std::nullopt;
    if (options_.reportedSince &&
        epochSeconds(status->checkedAtUtc) < epochSeconds(*options_.reportedSince) - timestampResolution) {
        return std::nullopt;
    }
    return status->fullDiskAccess;
}

std::optional<bool> LumiskAccessWait::firstReport(double within, std::stop_token stop) const {
    const double deadline = secondsNow() + (within > 0 ? within : 0);
    for (;;) {
        if (const auto report = currentReport()) return report;
        if (stop.stop_requested()) return std::nullopt;
        const double remaining = deadline - secondsNow();
        if (!(remaining > 0)) return std::nullopt;
        options_.sleep(std::min(remaining, options_.pollInterval), stop);
    }
}

LumiskAccessWait::Outcome LumiskAccessWait::run(const std::function<void(std::optional<bool>)>& onReport,
                                                std::stop_token stop) const {
    const double deadline = secondsNow() + options_.timeout;
    for (;;) {
        const std::optional<bool> report = currentReport();
        if (onReport) onReport(report);
        if (report == true) return Outcome::granted();
        if (stop.stop_requested()) return Outcome::cancelled(report);
        const double remaining = deadline - secondsNow();
        if (!(remaining > 0)) return Outcome::timedOut(report);
        options_.sleep(std::min(remaining, options_.pollInterval), stop);
    }
}

}  // namespace norvale::contracts
