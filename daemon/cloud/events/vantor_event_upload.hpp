#pragma once
// Sends the event outbox's queue to the parent's timeline on the cloud service: batches of at most
// 200 events, at most 10 per call, each ending "accepted" (2xx: the events leave the outbox and
// their reported drop count is settled), "refused" (400 other than the unsupported-API-version
// answer: the events leave, the count stays) or "kept_for_retry" (anything else: the events stay
// and the call fails). The sync worker runs it as its step "vantor_events".
//
// One "vantor_events_flushed" record per batch sent or tried goes to the client's diagnostics,
// always after the outbox's change for that batch.

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/connection/remote_sync_error.hpp"
#include "cloud/events/vantor_event.hpp"
#include "cloud/events/vantor_event_outbox.hpp"
#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

// The request body: the batch with its drop count.
struct RemoteVantorEventBatchRequest {
    std::int64_t schemaVersion = 1;
    std::int64_t droppedCount = 0;
    std::vector<VantorEvent> events{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteVantorEventBatchRequest;
        return record<R>(required("schemaVersion", &R::schemaVersion), required("droppedCount", &R::droppedCount),
                         required("events", &R::events));
    }
};

// The service's counts for one accepted batch; only reported, they change nothing.
struct RemoteVantorEventIngestResponse {
    std::int64_t accepted = 0;
    std::int64_t duplicates = 0;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteVantorEventIngestResponse;
        return record<R>(required("accepted", &R::accepted), required("duplicates", &R::duplicates));
    }
};

class VantorEventUpload {
public:
    static constexpr std::string_view stepName = "vantor_events";
    static constexpr int maxBatchesPerCall = 10;

    // The device session from the stored credential only: the upload never enrolls. (The session
    // resolution and refresh of the client are built apart; this is the upload's view of them.)
    class SessionSource {
    public:
        virtual ~SessionSource() = default;
        // None when this machine is not paired; an error when the credential could not be read.
        virtual std::expected<std::optional<RemoteSyncClient::Session>, RemoteExchangeError> storedSession(
            std::stop_token stop) = 0;
    };

    // `outbox` may be null (nothing to upload). All three must outlive the upload.
    VantorEventUpload(RemoteSyncClient& client, VantorEventOutbox* outbox, SessionSource& sessions);

    // Drains up to 10 batches. Fails with disabled, missingBaseUrl, missingSession, the session
    // source's or the transport's error, or httpStatus(status, "vantor events upload failed") for
    // a batch kept for retry; batches taken before a failure stay taken.
    std::expected<void, RemoteExchangeError> upload(std::stop_token stop = {});

private:
    RemoteSyncClient& client_;
    VantorEventOutbox* const outbox_;
    SessionSource& sessions_;
};

}  // namespace norvale::daemon
