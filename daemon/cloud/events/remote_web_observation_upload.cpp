#include "cloud/events/remote_web_observation_upload.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cloud/connection/api_base_path.hpp"
#include "cloud/sync/raw_policy_bundle_store.hpp"
#include "cloud/sync/remote_usage_snapshot_mapper.hpp"
#include "cloud/events/remote_web_observation_mapper.hpp"
#include "cloud/connection/service_address.hpp"
#include "cloud/sync/web_monitoring_filter.hpp"
#include "cloud/sync/web_visit_observation_store.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {
namespace {

constexpr contracts::coding::Style webObservationWireStyle{.keys = contracts::coding::KeyForm::snakeCase};

// One "remote_web_observation_upload" record; absent fields are left out of it.
struct WebObservationOutcome {
    std::string status;
    std::optional<std::string> subjectPlatformId{};
    std::optional<std::string> reason{};
    std::optional<std::int64_t> visitCount{};
    std::optional<std::int64_t> received{};
    std::optional<std::int64_t> upserted{};
    std::optional<std::int64_t> statusCode{};
    std::optional<std::vector<std::string>> hosts{};
};

}  // namespace

std::expected<void, RemoteExchangeError> RemoteWebObservationUpload::uploadWebObservations(std::stop_token stop) {
    WebVisitObservationStore* const store = store_;
    if (store == nullptr) return {};
    const auto& options = client_.dependencies().options;
    if (!options.enabled) return std::unexpected(RemoteSyncError::disabled());
    const auto baseURL = ApiBasePath::baseURL(options.baseUrl);
    if (!baseURL) return std::unexpected(RemoteSyncError::missingBaseUrl());

    auto resolved = client_.resolveSession(/*allowEnrollment=*/false, stop);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (!*resolved) return std::unexpected(RemoteSyncError::missingSession());
    RemoteSyncClient::Session session = std::move(**resolved);

    const contracts::Timestamp generatedAt = client_.now();

    // A bundle that cannot be read binds no child: its hosts wait in the store for a readable one.
    std::optional<std::string> bundle;
    if (policyStore_ != nullptr) {
        if (auto loaded = policyStore_->loadRawBundle()) bundle = std::move(*loaded);
    }
    const std::vector<std::string> subjects = RemoteUsageSnapshotMapper::boundPendingSubjects(
        store->subjectsWithPending(), RemoteUsageSnapshotMapper::boundSubjectPlatformIds(bundle));

    RemoteSyncDiagnosticsSink* const diagnostics = client_.dependencies().diagnostics;
    const auto record = [&](WebObservationOutcome outcome) {
        if (diagnostics == nullptr) return;
        diagnostics->writeRemoteWebObservationUpload(outcome.status, outcome.subjectPlatformId, outcome.reason,
                                                     outcome.visitCount, outcome.received, outcome.upserted,
                                                     outcome.statusCode, outcome.hosts);
    };
    if (subjects.empty()) {
        record({.status = "skipped", .reason = "no_subjects"});
        return {};
    }

    const std::string path = "v1/devices/" + ServiceAddress::pathSegment(session.deviceId) + "/web-observations";
    const std::int64_t limit = std::max<std::int64_t>(options.maxObservationsPerUpload, 1);
    const contracts::coding::Encoder encoder(webObservationWireStyle);
    std::int64_t uploadedChildren = 0;
    std::int64_t failedChildren = 0;
    std::int64_t visitsSent = 0;
    std::optional<RemoteExchangeError> latestFailure;
    for (const std::string& subject : subjects) {
        std::vector<PendingWebVisitObservation> observations = store->pendingForUser(subject);
        if (const auto filter = WebMonitoringFilter::forSubject(subject, bundle)) {
            auto filtered = filter->filter(std::move(observations));
            observations = std::move(filtered.kept);
            if (!filtered.withheld.empty() && diagnostics != nullptr) {
                diagnostics->writeWebReportWithheld({.subjectPlatformId = subject,
                                                     .channel = "web_observations",
                                                     .hosts = std::move(filtered.withheld),
                                                     .reason = std::string(WebMonitoringFilter::withheldReason),
                                                     .reportId = std::nullopt});
            }
        }
        // A child whose every host was held back is neither sent nor counted.
        if (observations.empty()) continue;

        const RemoteWebVisitBatchRequest batch =
            RemoteWebObservationMapper::buildBatch(subject, generatedAt, observations, limit);
        auto body = encoder.encode(batch);
        if (!body) {
            ++failedChildren;
            latestFailure = RemoteSyncError::decodeFailed("web observations could not be encoded: " + body.error().message);
            record({.status = "failed", .subjectPlatformId = subject});
            continue;
        }
        auto answer = client_.sendAuthenticated(*baseURL, session, "POST", path, std::move(*body), stop);
        if (!answer) {
            ++failedChildren;
            latestFailure = std::move(answer.error());
            record({.status = "failed", .subjectPlatformId = subject});
            continue;
        }
        if (answer->status < 200 || answer->status > 299) {
            ++failedChildren;
            latestFailure = RemoteSyncError::httpStatus(static_cast<int>(answer->status),
                                                        "web observation upload failed for " + subject);
            record({.status = "failed", .subjectPlatformId = subject, .statusCode = answer->status});
            continue;
        }
        const auto sent = static_cast<std::int64_t>(batch.visits.size());
        ++uploadedChildren;
        visitsSent += sent;
        // An answer without readable counts still means the service took the batch.
        const auto counts =
            contracts::coding::Decoder(webObservationWireStyle).decode<RemoteWebVisitIngestResponse>(answer->body);
        std::vector<std::string> hosts;
        hosts.reserve(batch.visits.size());
        for (const auto& item : batch.visits) hosts.push_back(item.host);
        record({.status = "uploaded",
                .subjectPlatformId = subject,
                .visitCount = sent,
                .received = counts ? counts->received.value_or(0) : 0,
                .upserted = counts ? counts->upserted.value_or(0) : 0,
                .hosts = std::move(hosts)});
    }
    if (diagnostics != nullptr) {
        diagnostics->writeRemoteWebObservationUploadSummary(failedChildren == 0 ? "completed" : "partial_failure",
                                                            uploadedChildren, failedChildren, visitsSent);
    }
    if (latestFailure) return std::unexpected(std::move(*latestFailure));
    return {};
}

}  // namespace norvale::daemon
