#pragma once
// The usage and status upload: one usage report per child the cached policy bundle binds, each its
// own POST, every report of one call made at the same instant for the same usage day, built on the
// cloud client's session and authenticated exchange.
//
// Safe from any thread as far as the client, the engine and the store are; nothing is kept
// between calls.

#include <expected>
#include <stop_token>
#include <string>
#include <variant>

#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/connection/remote_sync_error.hpp"

namespace norvale::daemon {

class RawPolicyBundleStore;
struct PolicyCoreError;

// Why a usage upload failed: an exchange's failure, or the policy engine's when it could not export
// its state or tell a child's status (policy_host/policy_core_error.hpp, which only the callers that
// look at it include).
using RemoteUsageUploadFailure = std::variant<platform::HttpError, RemoteSyncError, PolicyCoreError>;
// The readable text of any of them.
std::string messageOf(const RemoteUsageUploadFailure& failure);

class RemoteUsageUpload {
public:
    // `client` must outlive the upload, and so must `policyStore`, which tells the bound children
    // (none: no child is bound, nothing is sent).
    RemoteUsageUpload(RemoteSyncClient& client, RawPolicyBundleStore* policyStore)
        : client_(client), policyStore_(policyStore) {}

    // Sends every child the cached policy bundle binds its usage report for today, one POST to
    // "v1/devices/{device}/usage" each in the order of their ids, with the web hosts that a child's
    // "off" web monitoring holds back taken out first. Fails with disabled, missingBaseUrl, the
    // session resolution's error, missingSession or the engine export's error before any request;
    // otherwise tries every child and ends with the latest child's failure. A stop on `stop` ends
    // the call at once with the transport error "cancelled", and no later child is tried.
    std::expected<void, RemoteUsageUploadFailure> uploadUsageAndStatus(std::stop_token stop);

private:
    RemoteSyncClient& client_;
    RawPolicyBundleStore* const policyStore_;
};

}  // namespace norvale::daemon
