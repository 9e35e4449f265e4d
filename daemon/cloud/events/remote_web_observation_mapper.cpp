#include "cloud/events/remote_web_observation_mapper.hpp"

#include <algorithm>

#include "cloud/sync/remote_usage_snapshot_mapper.hpp"

namespace norvale::daemon {

std::string RemoteWebObservationMapper::formatUtc(contracts::Timestamp instant) {
    // The same whole-second form as every other time the cloud uploads write.
    return RemoteUsageSnapshotMapper::formatUtc(instant);
}

RemoteWebVisitBatchRequest RemoteWebObservationMapper::buildBatch(
    std::string_view subjectPlatformId, contracts::Timestamp generatedAtUtc,
    const std::vector<PendingWebVisitObservation>& observations, std::int64_t maxItems) {
    RemoteWebVisitBatchRequest batch{.schemaVersion = 1,
                                     .childPlatformId = std::string(subjectPlatformId),
                                     .generatedAt = formatUtc(generatedAtUtc),
                                     .visits = {}};
    const auto count = static_cast<std::size_t>(
        std::clamp<std::int64_t>(maxItems, 0, static_cast<std::int64_t>(observations.size())));
    batch.visits.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const PendingWebVisitObservation& observation = observations[i];
        batch.visits.push_back({.host = observation.host,
                                .registrableDomain = observation.registrableDomain,
                                .firstObservedAt = formatUtc(observation.firstSeenAtUtc),
                                .lastObservedAt = formatUtc(observation.lastSeenAtUtc),
                                .visitCount = observation.visitCount,
                                .blocked = observation.blocked ? std::optional<bool>(true) : std::nullopt});
    }
    return batch;
}

}  // namespace norvale::daemon
