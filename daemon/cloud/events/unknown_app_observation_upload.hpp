#pragma once
// Sends the unknown-app candidates to the cloud service, one request per child that has candidates
// and that the cached policy bundle binds to this device: the child's most recently seen
// candidates, at most `maxObservationsPerUpload`, to "v1/devices/{id}/observations". Nothing is
// removed from the store; every run sends the current candidates again with their current counts.
// The sync worker runs it as its step "observations".
//
// One "remote_observation_upload" record per child that had something to send goes to the client's
// diagnostics. A failing child never stops the others; the run ends with the latest failure.

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sync/raw_policy_bundle_store.hpp"
#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/connection/remote_sync_error.hpp"
#include "cloud/events/unknown_app_candidate_store.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

// One candidate on the wire. "blocked" is sent only as true; absent fields are left out.
struct RemoteObservationItem {
    std::string rawProcessName;
    std::optional<std::string> normalizedPath;
    std::optional<std::string> firstObservedAt;
    std::optional<std::string> lastObservedAt;
    std::int64_t seenCount = 0;
    bool pathPresent = false;
    std::optional<bool> blocked;
    std::optional<std::string> blockReason;

    bool operator==(const RemoteObservationItem&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteObservationItem;
        return record<R>(required("rawProcessName", &R::rawProcessName), optional("normalizedPath", &R::normalizedPath),
                         optional("firstObservedAt", &R::firstObservedAt),
                         optional("lastObservedAt", &R::lastObservedAt), required("seenCount", &R::seenCount),
                         required("pathPresent", &R::pathPresent), optional("blocked", &R::blocked),
                         optional("blockReason", &R::blockReason));
    }
};

// The request body: one child's candidates, newest first.
struct RemoteObservationBatchRequest {
    std::int64_t schemaVersion = 1;
    std::string childPlatformId;
    std::string generatedAt;
    std::vector<RemoteObservationItem> observations{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteObservationBatchRequest;
        return record<R>(required("schemaVersion", &R::schemaVersion), required("childPlatformId", &R::childPlatformId),
                         required("generatedAt", &R::generatedAt), required("observations", &R::observations));
    }
};

// The service's counts; only reported.
struct RemoteObservationIngestResponse {
    std::optional<std::int64_t> received;
    std::optional<std::int64_t> upserted;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteObservationIngestResponse;
        return record<R>(optional("received", &R::received), optional("upserted", &R::upserted));
    }
};

namespace RemoteObservationMapper {

// The batch of `subjectPlatformId` (unchanged): the first `maxItems` candidates in the order given,
// none when `maxItems` is below 1; times as "2026-06-02T07:00:00Z".
RemoteObservationBatchRequest buildBatch(std::string_view subjectPlatformId, contracts::Timestamp generatedAtUtc,
                                         const std::vector<PendingUnknownAppCandidate>& candidates,
                                         std::int64_t maxItems);

}  // namespace RemoteObservationMapper

class UnknownAppObservationUpload {
public:
    static constexpr std::string_view stepName = "observations";

    // `store` and `policyStore` may be null (no store: nothing to upload; no policy store: no
    // child is bound). Everything given must outlive the upload.
    UnknownAppObservationUpload(RemoteSyncClient& client, const UnknownAppCandidateStore* store,
                                RawPolicyBundleStore* policyStore, const platform::WallClock& clock);

    // One run. Fails with disabled, missingBaseUrl, the session resolution's error or
    // missingSession before any request; after all children, with the latest child's failure
    // (httpStatus(status, "observation upload failed for <subject>"), or the encoder's or the
    // sender's error).
    std::expected<void, RemoteExchangeError> uploadObservations(std::stop_token stop = {});

private:
    RemoteSyncClient& client_;
    const UnknownAppCandidateStore* const store_;
    RawPolicyBundleStore* const policyStore_;
    const platform::WallClock& clock_;
};

}  // namespace norvale::daemon
