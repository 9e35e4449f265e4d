#include "cloud/events/unknown_app_observation_upload.hpp"

#include <algorithm>

#include "cloud/connection/api_base_path.hpp"
#include "cloud/sync/remote_usage_snapshot_mapper.hpp"
#include "cloud/connection/service_address.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {
namespace {

// The service's wire form: snake_case keys.
constexpr contracts::coding::Style observationWireStyle{.keys = contracts::coding::KeyForm::snakeCase};

RemoteObservationItem observationItem(const PendingUnknownAppCandidate& candidate) {
    using RemoteUsageSnapshotMapper::formatUtc;
    return RemoteObservationItem{.rawProcessName = candidate.appName,
                                 .normalizedPath = candidate.executablePath,
                                 .firstObservedAt = formatUtc(candidate.firstSeenAtUtc),
                                 .lastObservedAt = formatUtc(candidate.lastSeenAtUtc),
                                 .seenCount = candidate.seenCount,
                                 .pathPresent = !candidate.executablePath.empty(),
                                 .blocked = candidate.blocked ? std::optional<bool>(true) : std::nullopt,
                                 .blockReason = candidate.blockReason};
}

}  // namespace

RemoteObservationBatchRequest RemoteObservationMapper::buildBatch(
    std::string_view subjectPlatformId, contracts::Timestamp generatedAtUtc,
    const std::vector<PendingUnknownAppCandidate>& candidates, std::int64_t maxItems) {
    RemoteObservationBatchRequest batch{.schemaVersion = 1,
                                        .childPlatformId = std::string(subjectPlatformId),
                                        .generatedAt = RemoteUsageSnapshotMapper::formatUtc(generatedAtUtc),
                                        .observations = {}};
    const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(
        maxItems, 0, static_cast<std::int64_t>(candidates.size())));
    batch.observations.reserve(count);
    for (std::size_t i = 0; i < count; ++i) batch.observations.push_back(observationItem(candidates[i]));
    return batch;
}

UnknownAppObservationUpload::UnknownAppObservationUpload(RemoteSyncClient& client,
                                                         const UnknownAppCandidateStore* store,
                                                         RawPolicyBundleStore* policyStore,
                                                         const platform::WallClock& clock)
    : client_(client), store_(store), policyStore_(policyStore), clock_(clock) {}

std::expected<void, RemoteExchangeError> UnknownAppObservationUpload::uploadObservations(std::stop_token stop) {
    if (store_ == nullptr) return {};
    const auto& dependencies = client_.dependencies();
    if (!dependencies.options.enabled) return std::unexpected(RemoteSyncError::disabled());
    const auto baseURL = ApiBasePath::baseURL(dependencies.options.baseUrl);
    if (!baseURL) return std::unexpected(RemoteSyncError::missingBaseUrl());

    // A bundle that cannot be read binds no child; its candidates wait for a readable one.
    std::optional<std::string> bundle;
    if (policyStore_ != nullptr) {
        if (auto loaded = policyStore_->loadRawBundle()) bundle = std::move(*loaded);
    }
    const std::vector<std::string> subjects = RemoteUsageSnapshotMapper::boundPendingSubjects(
        store_->subjectsWithPending(), RemoteUsageSnapshotMapper::boundSubjectPlatformIds(bundle));
    if (subjects.empty()) return {};

    auto session = client_.resolveSession(false, stop);
    if (!session) return std::unexpected(std::move(session.error()));
    if (!*session) return std::unexpected(RemoteSyncError::missingSession());
    const std::string path =
        "v1/devices/" + ServiceAddress::pathSegment((*session)->deviceId) + "/observations";
    const std::int64_t limit = std::max<std::int64_t>(dependencies.options.maxObservationsPerUpload, 1);
    const contracts::Timestamp generatedAt = clock_.now();

    const auto report = [&](std::string_view status, const std::string& subject, std::optional<std::int64_t> count,
                            std::optional<std::int64_t> received, std::optional<std::int64_t> upserted,
                            std::optional<std::int64_t> statusCode) {
        if (dependencies.diagnostics == nullptr) return;
        dependencies.diagnostics->writeRemoteObservationUpload(std::string(status), subject, count, received,
                                                               upserted, statusCode);
    };
    std::optional<RemoteExchangeError> latestFailure;
    for (const std::string& subject : subjects) {
        const RemoteObservationBatchRequest batch =
            RemoteObservationMapper::buildBatch(subject, generatedAt, store_->pendingForUser(subject), limit);
        if (batch.observations.empty()) continue;
        auto body = contracts::coding::Encoder(observationWireStyle).encode(batch);
        if (!body) {
            latestFailure = RemoteSyncError::decodeFailed("observations could not be encoded: " + body.error().message);
            report("failed", subject, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            continue;
        }
        auto answer = client_.sendAuthenticated(*baseURL, **session, "POST", path, std::move(*body), stop);
        if (!answer) {
            latestFailure = std::move(answer.error());
            report("failed", subject, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            continue;
        }
        if (answer->status < 200 || answer->status > 299) {
            latestFailure = RemoteSyncError::httpStatus(static_cast<int>(answer->status),
                                                        "observation upload failed for " + subject);
            report("failed", subject, std::nullopt, std::nullopt, std::nullopt, answer->status);
            continue;
        }
        // An answer without readable counts still means the service took the batch.
        const auto counts =
            contracts::coding::Decoder(observationWireStyle).decode<RemoteObservationIngestResponse>(answer->body);
        report("uploaded", subject, static_cast<std::int64_t>(batch.observations.size()),
               counts ? counts->received.value_or(0) : 0, counts ? counts->upserted.value_or(0) : 0, std::nullopt);
    }
    if (latestFailure) return std::unexpected(std::move(*latestFailure));
    return {};
}

}  // namespace norvale::daemon
