#include "cloud/sync/remote_usage_upload.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cloud/connection/api_base_path.hpp"
#include "cloud/sync/raw_policy_bundle_store.hpp"
#include "cloud/sync/remote_usage_snapshot_mapper.hpp"
#include "cloud/connection/service_address.hpp"
#include "cloud/connection/usage_date.hpp"
#include "cloud/sync/web_monitoring_filter.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "policy_host/policy_core_host.hpp"

namespace norvale::daemon {
namespace {

// What a stopped call ends with: the transport's own word for an abandoned transfer, so the caller
// tells a stop from a failure the same way whichever step the stop met.
platform::HttpError usageUploadCancelled() { return {.code = "cancelled", .message = "usage upload cancelled"}; }

bool isCancellation(const RemoteExchangeError& error) {
    const auto* transport = std::get_if<platform::HttpError>(&error);
    return transport != nullptr && transport->code == "cancelled";
}

RemoteUsageUploadFailure widened(RemoteExchangeError error) {
    return std::visit([](auto&& alternative) { return RemoteUsageUploadFailure(std::move(alternative)); },
                      std::move(error));
}

}  // namespace

std::string messageOf(const RemoteUsageUploadFailure& failure) {
    if (const auto* engine = std::get_if<PolicyCoreError>(&failure)) return engine->description();
    if (const auto* transport = std::get_if<platform::HttpError>(&failure)) return transport->message;
    return std::get<RemoteSyncError>(failure).message();
}

std::expected<void, RemoteUsageUploadFailure> RemoteUsageUpload::uploadUsageAndStatus(std::stop_token stop) {
    const auto& dependencies = client_.dependencies();
    const auto& options = dependencies.options;
    if (!options.enabled) return std::unexpected(RemoteSyncError::disabled());
    const auto baseURL = ApiBasePath::baseURL(options.baseUrl);
    if (!baseURL) return std::unexpected(RemoteSyncError::missingBaseUrl());

    auto resolved = client_.resolveSession(/*allowEnrollment=*/false, stop);
    if (!resolved) return std::unexpected(widened(std::move(resolved.error())));
    if (!*resolved) return std::unexpected(RemoteSyncError::missingSession());
    RemoteSyncClient::Session session = std::move(**resolved);
    if (stop.stop_requested()) return std::unexpected(usageUploadCancelled());

    // Without an engine there is no state to report, which the export's own error says.
    PolicyCoreHost* const engine = dependencies.policyCoreHost;
    if (engine == nullptr) {
        return std::unexpected(PolicyCoreError{.message = "no policy engine",
                                               .errorCode = std::string(PolicyCoreErrorCode::nullHandle)});
    }
    auto exported = engine->exportSnapshot();
    if (!exported) return std::unexpected(std::move(exported.error()));
    auto snapshot = contracts::coding::parseJson(*exported);
    const contracts::coding::Json engineState =
        snapshot && snapshot->is_object() ? std::move(*snapshot) : contracts::coding::Json::object();

    const contracts::Timestamp now = client_.now();
    const std::string day = usageDate(now, dependencies.dayResetTimeLocal);

    // A bundle that cannot be read binds no child: nothing is reported until a readable one comes.
    std::optional<std::string> bundle;
    if (policyStore_ != nullptr) {
        if (auto loaded = policyStore_->loadRawBundle()) bundle = std::move(*loaded);
    }
    const std::vector<std::string> subjects = RemoteUsageSnapshotMapper::collectSubjectPlatformIds(
        RemoteUsageSnapshotMapper::boundSubjectPlatformIds(bundle));

    RemoteSyncDiagnosticsSink* const diagnostics = dependencies.diagnostics;
    const auto record = [&](std::string_view status, std::optional<std::string> subject,
                            std::optional<std::int64_t> targetCount, std::optional<std::int64_t> statusCode) {
        if (diagnostics != nullptr) {
            diagnostics->writeRemoteUsageUpload(std::string(status), subject, day, targetCount, statusCode);
        }
    };
    if (subjects.empty()) {
        record("skipped", std::nullopt, std::nullopt, std::nullopt);
        return {};
    }

    const std::string path = "v1/devices/" + ServiceAddress::pathSegment(session.deviceId) + "/usage";
    const contracts::coding::Encoder encoder(contracts::coding::Style{});
    std::optional<RemoteUsageUploadFailure> latestFailure;
    for (const std::string& subject : subjects) {
        if (stop.stop_requested()) return std::unexpected(usageUploadCancelled());

        auto status = engine->queryStatus(subject, now, /*includeRuntimeIds=*/true);
        if (!status) {
            if (stop.stop_requested()) return std::unexpected(usageUploadCancelled());
            record("query_failed", subject, std::nullopt, std::nullopt);
            latestFailure = std::move(status.error());
            continue;
        }

        RemoteUsageSnapshotRequest report =
            RemoteUsageSnapshotMapper::buildReport(subject, day, now, *status, engineState);
        if (const auto filter = WebMonitoringFilter::forSubject(subject, bundle)) {
            std::vector<std::string> withheld = filter->filter(report);
            if (!withheld.empty() && diagnostics != nullptr) {
                diagnostics->writeWebReportWithheld({.subjectPlatformId = subject,
                                                     .channel = "usage",
                                                     .hosts = std::move(withheld),
                                                     .reason = std::string(WebMonitoringFilter::withheldReason),
                                                     .reportId = report.reportId});
            }
        }
        const auto targetCount = static_cast<std::int64_t>(report.targets.size());

        auto body = encoder.encode(report);
        if (!body) {
            if (stop.stop_requested()) return std::unexpected(usageUploadCancelled());
            record("failed", subject, targetCount, std::nullopt);
            latestFailure = RemoteSyncError::decodeFailed("usage report could not be encoded: " + body.error().message);
            continue;
        }
        // The session goes by reference: a token renewed for one child serves the next.
        auto answer = client_.sendAuthenticated(*baseURL, session, "POST", path, std::move(*body), stop);
        if (!answer) {
            if (stop.stop_requested() || isCancellation(answer.error())) {
                return std::unexpected(usageUploadCancelled());
            }
            record("failed", subject, targetCount, std::nullopt);
            latestFailure = widened(std::move(answer.error()));
            continue;
        }
        if (answer->status < 200 || answer->status > 299) {
            record("failed", subject, targetCount, answer->status);
            latestFailure =
                RemoteSyncError::httpStatus(static_cast<int>(answer->status), "usage upload failed for " + subject);
            continue;
        }
        record("uploaded", subject, targetCount, answer->status);
    }
    if (latestFailure) return std::unexpected(std::move(*latestFailure));
    return {};
}

}  // namespace norvale::daemon
