#include "cloud/events/vantor_event_upload.hpp"

#include "cloud/connection/api_base_path.hpp"
#include "cloud/connection/service_address.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {
namespace {

// The service's wire form: snake_case keys (detail keys stay as their writers chose them).
constexpr contracts::coding::Style wireStyle{.keys = contracts::coding::KeyForm::snakeCase};

VantorEventsFlushedRecord flushedRecord(const VantorEventBatch& batch, std::string outcome,
                                        std::optional<std::int64_t> status) {
    VantorEventsFlushedRecord record;
    record.sent = static_cast<std::int64_t>(batch.events.size());
    record.droppedCount = batch.droppedCount;
    record.httpStatus = status;
    record.outcome = std::move(outcome);
    if (!batch.events.empty()) {
        record.firstDeviceSequence = batch.events.front().deviceSequence;
        record.lastDeviceSequence = batch.events.back().deviceSequence;
    }
    return record;
}

}  // namespace

VantorEventUpload::VantorEventUpload(RemoteSyncClient& client, VantorEventOutbox* outbox, SessionSource& sessions)
    : client_(client), outbox_(outbox), sessions_(sessions) {}

std::expected<void, RemoteExchangeError> VantorEventUpload::upload(std::stop_token stop) {
    if (!outbox_) return {};
    const auto& dependencies = client_.dependencies();
    if (!dependencies.options.enabled) return std::unexpected(RemoteSyncError::disabled());
    const auto baseURL = ApiBasePath::baseURL(dependencies.options.baseUrl);
    if (!baseURL) return std::unexpected(RemoteSyncError::missingBaseUrl());

    // Taking the first batch runs the outbox's drop step, also when nothing can be sent.
    auto batch = outbox_->nextBatch();
    if (!batch) return {};
    auto session = sessions_.storedSession(stop);
    if (!session) return std::unexpected(std::move(session.error()));
    if (!*session) return std::unexpected(RemoteSyncError::missingSession());
    const std::string path = "v1/devices/" + ServiceAddress::pathSegment((*session)->deviceId) + "/vantor-events";

    const auto report = [&](const VantorEventsFlushedRecord& record) {
        if (dependencies.diagnostics) dependencies.diagnostics->writeVantorEventsFlushed(record);
    };
    for (int sent = 1;; ++sent) {
        const RemoteVantorEventBatchRequest request{.schemaVersion = 1, .droppedCount = batch->droppedCount,
                                                    .events = batch->events};
        auto body = contracts::coding::Encoder(wireStyle).encode(request);
        if (!body) {
            report(flushedRecord(*batch, "kept_for_retry", std::nullopt));
            return std::unexpected(RemoteSyncError::decodeFailed("vantor events could not be encoded: " + body.error().message));
        }
        auto answer = client_.sendAuthenticated(*baseURL, **session, "POST", path, std::move(*body), stop);
        if (!answer) {
            report(flushedRecord(*batch, "kept_for_retry", std::nullopt));
            return std::unexpected(std::move(answer.error()));
        }
        const long status = answer->status;
        if (status >= 200 && status <= 299) {
            outbox_->markAccepted(*batch);
            auto record = flushedRecord(*batch, "accepted", status);
            // Unreadable counts leave the batch accepted; the record then goes without them.
            if (const auto counts = contracts::coding::Decoder(wireStyle).decode<RemoteVantorEventIngestResponse>(answer->body)) {
                record.accepted = counts->accepted;
                record.duplicates = counts->duplicates;
            }
            report(record);
        } else if (status == 400 && !RemoteSyncClient::isUnsupportedApiVersion(answer->body)) {
            outbox_->markRefused(*batch);
            report(flushedRecord(*batch, "refused", status));
        } else {
            report(flushedRecord(*batch, "kept_for_retry", status));
            return std::unexpected(RemoteSyncError::httpStatus(static_cast<int>(status), "vantor events upload failed"));
        }

        if (sent == maxBatchesPerCall) return {};
        batch = outbox_->nextBatch();
        if (!batch) return {};
    }
}

}  // namespace norvale::daemon
