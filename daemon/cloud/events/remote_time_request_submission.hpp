#pragma once
// Files a child's request for more time with the service, and uploads the usage first when the
// time-request relay asks: what the relay reaches the service by, over the cloud client's session
// and authenticated exchange. Nothing is kept between calls: every request reads the settings, the
// stored credential and the cached policy bundle afresh.

#include <cstdint>
#include <expected>
#include <string_view>

#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/events/remote_time_request_submitting.hpp"
#include "cloud/sync/remote_usage_upload.hpp"

namespace norvale::daemon {

class RawPolicyBundleStore;

class RemoteTimeRequestSubmission final : public RemoteTimeRequestSubmitting {
public:
    // `client` must outlive this, and so must `policyStore`, which binds the children (none: no
    // child is bound).
    RemoteTimeRequestSubmission(RemoteSyncClient& client, RawPolicyBundleStore* policyStore)
        : client_(client), policyStore_(policyStore), usage_(client, policyStore) {}

    // The usage and status upload before a child's request, its failure as a code and the
    // readable text.
    std::expected<void, RemoteUsageUploadError> uploadUsageAndStatus() override;

    // POST "v1/devices/{device}/requests" for the child that the cached policy bundle binds to
    // `subjectPlatformId`. Checks, in order, that sync is on, that a base address and a session
    // exist and that the account is bound, and sends nothing when one fails. Never fails: every
    // failure is one of the outcomes.
    RemoteTimeRequestResult submitTimeRequest(std::string_view subjectPlatformId, std::string_view targetKind,
                                              std::string_view trackingKey, std::int64_t requestedMinutes) override;

private:
    RemoteSyncClient& client_;
    RawPolicyBundleStore* const policyStore_;
    RemoteUsageUpload usage_;
};

}  // namespace norvale::daemon
